// Moving one value's bytes to or from a COM stream; every shortfall is an error.
#pragma once

#include <cstddef>

#include <common/diagnostics/kaiexception.h>
#include <platform/com.h>

namespace Kairon::IO::Detail {

// Reads exactly sizeToRead bytes; returns the stream's success code. A null argument, a size
// above 32 bits, a failing Read or fewer bytes than asked raise an error.
HRESULT ReadStreamBuffer(IStream* stream, void* buffer, std::size_t sizeToRead);
// Writes exactly sizeWrite bytes; returns the stream's success code, raises as ReadStreamBuffer.
HRESULT WriteStreamBuffer(IStream* stream, const void* buffer, std::size_t sizeWrite);

} // namespace Kairon::IO::Detail
