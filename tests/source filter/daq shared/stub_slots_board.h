// A board whose reserved and counter slots answer E_NOTIMPL (ReservedSlot33: 0): the test
// boards override the ones they need.
#pragma once

#include "daqboard.h"

#include <platform/errors.h>

namespace daq_test {

// Base for test boards that need only a few of these slots. The stubs keep no state and ignore
// their arguments, so a setter that succeeds takes an override.
class CStubSlotsBoard : public CDaqBoard {
public:
    HRESULT ReservedSlot4() override { return E_NOTIMPL; }
    HRESULT ReservedSlot5() override { return E_NOTIMPL; }
    HRESULT ReservedSlot12() override { return E_NOTIMPL; }
    HRESULT ReservedSlot13() override { return E_NOTIMPL; }
    // The getters leave the output untouched; a caller has to check the result before it uses the
    // value.
    HRESULT GetCounterSource(int, int*) override { return E_NOTIMPL; }
    HRESULT SetCounterSource(int, int) override { return E_NOTIMPL; }
    HRESULT GetCounterPolarity(int, int*) override { return E_NOTIMPL; }
    HRESULT SetCounterPolarity(int, int) override { return E_NOTIMPL; }
    HRESULT GetCounterGate(int, int*) override { return E_NOTIMPL; }
    HRESULT SetCounterGate(int, int) override { return E_NOTIMPL; }
    HRESULT GetCounterGatePolarity(int, int*) override { return E_NOTIMPL; }
    HRESULT SetCounterGatePolarity(int, int) override { return E_NOTIMPL; }
    HRESULT GetCounterPrescaling(int, int*) override { return E_NOTIMPL; }
    HRESULT SetCounterPrescaling(int, int) override { return E_NOTIMPL; }
    // Returns a plain int, not an HRESULT, so an error code here would read as a large negative
    // number.
    int ReservedSlot33() override { return 0; }
};

} // namespace daq_test
