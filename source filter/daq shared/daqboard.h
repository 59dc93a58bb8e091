// The abstract data-acquisition board behind the acquisition engine: configuration, status and
// stop. A plain abstract class (no reference counting); the engine holds a non-owning pointer.
//
// Conventions: operations return HRESULT except the status queries (IsOpen, IsStarted,
// IsWaitingForTrigger), ReservedSlot33 and GetSamplesPerBlockStep. Integer quantities are DWORDs;
// the three double getters are implemented here over the integer getters, so a concrete board
// implements only the integer ones. Rates are samples per second per channel, block sizes
// samples per channel. The board carries no locking of its own.
#pragma once

#include <platform/types.h>

class CDaqBoard {
public:
    // Slot 0.
    virtual ~CDaqBoard() = default;

    // Slot 1: nonzero when the board is open.
    virtual BOOL IsOpen() = 0;
    // Slot 2: opens the device; S_OK also when it is open already.
    virtual HRESULT Open() = 0;
    // Slot 3: stops acquisition; idempotent, also on a board that was never started.
    virtual HRESULT Stop() = 0;
    // Slots 4 and 5: reserved, not called.
    virtual HRESULT ReservedSlot4() = 0;
    virtual HRESULT ReservedSlot5() = 0;

    // Slot 6: the block size in samples per channel.
    virtual HRESULT SetSamplesPerChannel(DWORD dwSamples) = 0;
    // Slot 7.
    virtual HRESULT GetSamplesPerChannel(DWORD* pdwSamples) = 0;
    // Slot 8: a rate not greater than 0 gives E_INVALIDARG; otherwise rounded and passed to slot 9.
    virtual HRESULT SetSamplesPerSec(double dSamplesPerSec) = 0;
    // Slot 9.
    virtual HRESULT SetSamplesPerSec(DWORD dwSamplesPerSec) = 0;
    // Slot 10: slot 11 as a double.
    virtual HRESULT GetSamplesPerSec(double* pdSamplesPerSec);
    // Slot 11.
    virtual HRESULT GetSamplesPerSec(DWORD* pdwSamplesPerSec) = 0;
    // Slots 12 and 13: reserved, not called.
    virtual HRESULT ReservedSlot12() = 0;
    virtual HRESULT ReservedSlot13() = 0;
    // Slot 14: reserved query, not called.
    virtual HRESULT GetReservedQuery14(DWORD* pdwValue) = 0;
    // Slot 15: slot 16 as a double.
    virtual HRESULT GetSamplesPerSecMin(double* pdSamplesPerSec);
    // Slot 16.
    virtual HRESULT GetSamplesPerSecMin(DWORD* pdwSamplesPerSec) = 0;
    // Slot 17: slot 18 as a double.
    virtual HRESULT GetSamplesPerSecMax(double* pdSamplesPerSec);
    // Slot 18.
    virtual HRESULT GetSamplesPerSecMax(DWORD* pdwSamplesPerSec) = 0;
    // Slot 19.
    virtual HRESULT GetSamplesPerBlockMin(DWORD* pdwSamples) = 0;
    // Slot 20.
    virtual HRESULT GetSamplesPerBlockMax(DWORD* pdwSamples) = 0;

    // Slots 21 to 31: counters, with the arguments of the engine's counter interface, which
    // forwards them unchanged and returns the board's result unchanged.
    virtual HRESULT GetCounterCount(int* piCount) = 0;
    virtual HRESULT GetCounterSource(int iCounter, int* piSource) = 0;
    virtual HRESULT SetCounterSource(int iCounter, int iSource) = 0;
    virtual HRESULT GetCounterPolarity(int iCounter, int* piPolarity) = 0;
    virtual HRESULT SetCounterPolarity(int iCounter, int iPolarity) = 0;
    virtual HRESULT GetCounterGate(int iCounter, int* piGate) = 0;
    virtual HRESULT SetCounterGate(int iCounter, int iGate) = 0;
    virtual HRESULT GetCounterGatePolarity(int iCounter, int* piPolarity) = 0;
    virtual HRESULT SetCounterGatePolarity(int iCounter, int iPolarity) = 0;
    virtual HRESULT GetCounterPrescaling(int iCounter, int* piPrescaling) = 0;
    virtual HRESULT SetCounterPrescaling(int iCounter, int iPrescaling) = 0;

    // Slot 32: 0 free running; 1 or 2 make the engine wait for a trigger.
    virtual HRESULT GetTriggerMode(DWORD* pdwMode) = 0;
    // Slot 33: reserved, not called.
    virtual int ReservedSlot33() = 0;
    // Slot 34: nonzero while generation is started.
    virtual BOOL IsStarted() = 0;
    // Slot 35: nonzero while an armed trigger has not fired.
    virtual BOOL IsWaitingForTrigger() = 0;
    // Slot 36: block granularity; the engine rounds block lengths up to a multiple of it.
    virtual DWORD GetSamplesPerBlockStep() = 0;

protected:
    CDaqBoard() = default;
    CDaqBoard(const CDaqBoard&) = default;
    CDaqBoard& operator=(const CDaqBoard&) = default;

    using IntegerGetter = HRESULT (CDaqBoard::*)(DWORD*);
    // The body of the double getters: calls the integer getter and widens its value (taken as
    // unsigned). Failures (null arguments, a failing getter) are caught here and returned as
    // result codes with COM error information set.
    HRESULT CallMethod(IntegerGetter methodPointer, double* pdArgument);
};
