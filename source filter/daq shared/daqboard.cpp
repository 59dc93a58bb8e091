// The double getters of the board interface, over the integer getters.
#include "daqboard.h"

#include <platform/errors.h>

#include <common/diagnostics/kaiexception.h>

// Each double getter hands the DWORD getter of the same name to CallMethod, which runs it on this
// board, converts the value and turns failures into result codes.
KAI_SOURCE("source filter/daq shared/daqboard");

HRESULT CDaqBoard::GetSamplesPerSec(double* pdSamplesPerSec) {
    // The cast picks the DWORD* overload; the call through the pointer is still virtual, so the
    // concrete board's override runs.
    return CallMethod(static_cast<IntegerGetter>(&CDaqBoard::GetSamplesPerSec), pdSamplesPerSec);
}

HRESULT CDaqBoard::GetSamplesPerSecMin(double* pdSamplesPerSec) {
    return CallMethod(static_cast<IntegerGetter>(&CDaqBoard::GetSamplesPerSecMin), pdSamplesPerSec);
}

HRESULT CDaqBoard::GetSamplesPerSecMax(double* pdSamplesPerSec) {
    return CallMethod(static_cast<IntegerGetter>(&CDaqBoard::GetSamplesPerSecMax), pdSamplesPerSec);
}

HRESULT CDaqBoard::CallMethod(IntegerGetter methodPointer, double* pdArgument) {
    KAI_TRY("CDaqBoard::CallMethod") {
        KAI_THROW_IF_NULL(pdArgument);
        KAI_THROW_IF_NULL(methodPointer);
        DWORD dwValue = 0;
        // A failing getter leaves by exception, so *pdArgument keeps its old value. A double holds
        // every DWORD exactly: 4294967295 becomes 4294967295.0, not -1.0.
        KAI_THROW_IF_FAILED((this->*methodPointer)(&dwValue));
        *pdArgument = static_cast<double>(dwValue);
        return S_OK;
    }
    KAI_CATCH_RETURN
}
