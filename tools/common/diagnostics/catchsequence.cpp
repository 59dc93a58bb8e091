// The standard catch sequence and its out-of-memory path: the prebuilt objects, the memory
// reserve, reporting without throwing, and the reporting and discarding forms.
#include <common/diagnostics/kaiexception.h>

#include <mutex>
#include <new>
#include <optional>

namespace Kairon {

namespace {

constexpr std::size_t ReserveSize = 1000000;

// Module-wide out-of-memory state, built in this order at load and destroyed in reverse.
struct OutOfMemoryState {
    // Indexed by OutOfMemoryKind.
    CKaiException objects[5] = {CKaiException(u"Out of memory - CMemoryException"),
                                CKaiException(u"Out of memory - AtlException"),
                                CKaiException(u"Out of memory - bad_alloc"), CKaiException(u"Out of memory - Boost"),
                                CKaiException(u"Out of memory")};
    char* reserve = new (std::nothrow) char[ReserveSize];
    std::mutex mutex; // guards reserve
    ~OutOfMemoryState() { delete[] reserve; }
};

OutOfMemoryState& OomState() {
    static OutOfMemoryState state;
    return state;
}
[[maybe_unused]] const bool g_oomStateBuilt = (OomState(), true);

} // namespace

namespace Exception {

const CKaiException& OutOfMemory(OutOfMemoryKind kind) noexcept { return OomState().objects[static_cast<int>(kind)]; }

void ReleaseMemoryReserve() noexcept {
    OutOfMemoryState& state = OomState();
    std::scoped_lock lock(state.mutex);
    delete[] state.reserve;
    state.reserve = nullptr;
}

bool IsMemoryReserveHeld() noexcept {
    OutOfMemoryState& state = OomState();
    std::scoped_lock lock(state.mutex);
    return state.reserve != nullptr;
}

HRESULT ReportNoThrow(CKaiException& exception) noexcept {
    try {
        return exception.Report();
    } catch (...) {
        // No COM on the thread or no memory for the error information: the code still goes back.
        return exception.GetCode();
    }
}

namespace {

// An exception of a kind the conversion does not know: an unexpected failure at this location.
HRESULT ReportUnknownKind(const COperation& operation, int line) noexcept {
    try {
        CKaiException error(E_UNEXPECTED, nullptr);
        error.SetLocation(MakeLocation(operation.name, operation.source, line));
        return ReportNoThrow(error);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT ReportOutOfMemory(OutOfMemoryKind kind) noexcept {
    try {
        CKaiException error(OutOfMemory(kind));
        return ReportNoThrow(error);
    } catch (...) {
        return OutOfMemory(kind).GetCode();
    }
}

// Which catch form handles the exception: the reporting one or the discarding one.
enum class CatchForm { Report, Discard };

// The out-of-memory kind of the exception being handled, or none when it is converted through
// FromCurrentException; call only inside a catch handler. Does what both forms do first: for
// std::bad_alloc it gives back the memory reserve; a framework memory exception object is deleted.
// A Boost system error with value 12 (no memory) counts only in the discarding form; the
// reporting form converts it like any Boost system error, with its own code and text.
std::optional<OutOfMemoryKind> TakeOutOfMemory(CatchForm form) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        ReleaseMemoryReserve();
        return OutOfMemoryKind::BadAlloc;
    } catch (CMemoryException* memoryError) {
        if (memoryError != nullptr) memoryError->Delete();
        return OutOfMemoryKind::FrameworkMemory;
    } catch (const CAtlException& atlError) {
        if (atlError.m_hr == E_OUTOFMEMORY) return OutOfMemoryKind::TemplateLibrary;
    } catch (const boost::system::system_error& systemError) {
        if (form == CatchForm::Discard && systemError.code().value() == 12) return OutOfMemoryKind::Boost;
    } catch (...) {}
    return std::nullopt;
}

CKaiException ConvertCurrentException(const COperation& operation, int line) {
    return CKaiException::FromCurrentException(MakeLocation(operation.name, operation.source, line));
}

} // namespace

HRESULT ReportCurrentException(const COperation& operation, int line) noexcept {
    try {
        if (const std::optional<OutOfMemoryKind> kind = TakeOutOfMemory(CatchForm::Report)) {
            return ReportOutOfMemory(*kind);
        }
        CKaiException error = ConvertCurrentException(operation, line);
        return ReportNoThrow(error);
    } catch (CKaiException& conversionError) {
        // Converting failed with an error of its own (a missing resource string): report that.
        return ReportNoThrow(conversionError);
    } catch (const std::bad_alloc&) {
        ReleaseMemoryReserve();
        return ReportOutOfMemory(OutOfMemoryKind::BadAlloc);
    } catch (...) {
        return ReportUnknownKind(operation, line);
    }
}

void DiscardCurrentException(const COperation& operation, int line) noexcept {
    try {
        if (const std::optional<OutOfMemoryKind> kind = TakeOutOfMemory(CatchForm::Discard)) {
            CKaiException error(OutOfMemory(*kind));
        } else {
            CKaiException error = ConvertCurrentException(operation, line);
        }
    } catch (const std::bad_alloc&) {
        ReleaseMemoryReserve();
    } catch (...) {
        // Dropped: nothing leaves this form.
    }
}

} // namespace Exception

} // namespace Kairon
