// Sequence-state records: which boundaries (start and end of sequence and block) a pin has
// reported in the current sequence, with the sequence and block index they belong to.
#pragma once

#include <platform/types.h>

// The boundaries of one sequence. SetState records what a media sample marks; a start of
// sequence begins a new record. The monitor never keeps start and end of block together.
class CKaiSequenceMonitor {
public:
    // Flags of the record.
    static constexpr DWORD StartOfSequence = 0x01;
    static constexpr DWORD StartOfBlock = 0x02;
    static constexpr DWORD EndOfBlock = 0x04;
    static constexpr DWORD EndOfSequence = 0x08;

    CKaiSequenceMonitor() = default;
    virtual ~CKaiSequenceMonitor() = default;
    CKaiSequenceMonitor(const CKaiSequenceMonitor&) = default;
    CKaiSequenceMonitor& operator=(const CKaiSequenceMonitor&) = default;

    // Records the boundaries a media sample of block dwBlockIndex of sequence iSequenceIndex
    // marks; always true.
    virtual bool SetState(int iSequenceIndex, DWORD dwBlockIndex, BOOL bStartOfSeq, BOOL bStartOfBlock,
                          BOOL bEndOfBlock, BOOL bEndOfSeq);

    // Back to the values of a new record: not valid, no flags, both indices -1.
    void Reset() noexcept;

    bool IsValid() const noexcept { return m_bValid; }
    DWORD GetFlags() const noexcept { return m_dwFlags; }
    bool Has(DWORD dwFlag) const noexcept { return (m_dwFlags & dwFlag) != 0; }
    int GetSequenceIndex() const noexcept { return m_iSequenceIndex; }
    int GetBlockIndex() const noexcept { return m_iBlockIndex; }

protected:
    // The steps both records share; bClearStartOnEnd is the monitor's extra step.
    void Record(int iSequenceIndex, DWORD dwBlockIndex, BOOL bStartOfSeq, BOOL bStartOfBlock, BOOL bEndOfBlock,
                BOOL bEndOfSeq, bool bClearStartOnEnd) noexcept;

    bool m_bValid = false; // a state has been set
    DWORD m_dwFlags = 0;
    int m_iSequenceIndex = -1;
    int m_iBlockIndex = -1;
};

// The record the pins keep: start and end of block stay together once both were marked.
class CKaiSequenceState : public CKaiSequenceMonitor {
public:
    bool SetState(int iSequenceIndex, DWORD dwBlockIndex, BOOL bStartOfSeq, BOOL bStartOfBlock, BOOL bEndOfBlock,
                  BOOL bEndOfSeq) override;
};
