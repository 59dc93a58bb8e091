// Stream helpers of the settings persistence.
#include <common/io/kaistreamimpl.h>

#include <boost/numeric/conversion/cast.hpp>

// Moves an exact number of bytes between a caller's buffer and a COM stream, raising an error for
// null arguments, failed calls and short transfers.
KAI_SOURCE("tools/common/io/kaistreamimpl");

namespace Kairon::IO::Detail {

HRESULT ReadStreamBuffer(IStream* stream, void* buffer, std::size_t sizeToRead) {
    KAI_OPERATION("Kairon::IO::Detail::ReadStreamBuffer");
    KAI_THROW_IF_NULL(stream);
    KAI_THROW_IF_NULL(buffer);
    // The stream takes a 32-bit count; a plain cast would turn 0x100000004 into 4, whereas
    // numeric_cast throws.
    const ULONG count = boost::numeric_cast<ULONG>(sizeToRead);
    ULONG sizeRead = 0;
    const HRESULT hr = KAI_THROW_IF_FAILED(stream->Read(buffer, count, &sizeRead));
    // Read may succeed with fewer bytes at the end of the stream, so the HRESULT alone does not
    // prove that the buffer was filled.
    KAI_THROW_IF_FALSE_NAMED(sizeRead == count, u"sizeRead == sizeToRead");
    return hr;
}

HRESULT WriteStreamBuffer(IStream* stream, const void* buffer, std::size_t sizeWrite) {
    KAI_OPERATION("Kairon::IO::Detail::WriteStreamBuffer");
    KAI_THROW_IF_NULL(stream);
    KAI_THROW_IF_NULL(buffer);
    const ULONG count = boost::numeric_cast<ULONG>(sizeWrite);
    ULONG sizeWritten = 0;
    const HRESULT hr = KAI_THROW_IF_FAILED(stream->Write(buffer, count, &sizeWritten));
    KAI_THROW_IF_FALSE_NAMED(sizeWritten == count, u"sizeWritten == sizeWrite");
    return hr;
}

} // namespace Kairon::IO::Detail
