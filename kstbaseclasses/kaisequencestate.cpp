// Sequence-state records of the acquisition pins.
#include <kstbaseclasses/kaisequencestate.h>

// Remembers the last reported position in a sequence, as a sequence index, a block index and start
// and end flags. Both SetState methods store through Record and differ only in whether the end of
// a block clears its start flag.
void CKaiSequenceMonitor::Reset() noexcept {
    m_bValid = false;
    m_dwFlags = 0;
    m_iSequenceIndex = -1;
    m_iBlockIndex = -1;
}

void CKaiSequenceMonitor::Record(int iSequenceIndex, DWORD dwBlockIndex, BOOL bStartOfSeq, BOOL bStartOfBlock,
                                 BOOL bEndOfBlock, BOOL bEndOfSeq, bool bClearStartOnEnd) noexcept {
    // Has to come first: it sets both indices to -1 and clears the flags that the steps below fill
    // in.
    if (bStartOfSeq) Reset();
    m_iSequenceIndex = iSequenceIndex;
    if (bStartOfSeq) m_dwFlags |= StartOfSequence;
    // A new block is not ended yet.
    if (bStartOfBlock) m_dwFlags &= ~EndOfBlock;
    // The index keeps its bits: block indices are counted from 0 upwards.
    m_iBlockIndex = static_cast<int>(dwBlockIndex);
    m_bValid = true;
    // Cleared before it is set: a call with both start and end of a block leaves both flags on, an
    // end alone drops StartOfBlock.
    if (bClearStartOnEnd && bEndOfBlock) m_dwFlags &= ~StartOfBlock;
    if (bStartOfBlock) m_dwFlags |= StartOfBlock;
    if (bEndOfBlock) m_dwFlags |= EndOfBlock;
    if (bEndOfSeq) m_dwFlags |= EndOfSequence;
}

bool CKaiSequenceMonitor::SetState(int iSequenceIndex, DWORD dwBlockIndex, BOOL bStartOfSeq, BOOL bStartOfBlock,
                                   BOOL bEndOfBlock, BOOL bEndOfSeq) {
    Record(iSequenceIndex, dwBlockIndex, bStartOfSeq, bStartOfBlock, bEndOfBlock, bEndOfSeq, true);
    return true;
}

bool CKaiSequenceState::SetState(int iSequenceIndex, DWORD dwBlockIndex, BOOL bStartOfSeq, BOOL bStartOfBlock,
                                 BOOL bEndOfBlock, BOOL bEndOfSeq) {
    Record(iSequenceIndex, dwBlockIndex, bStartOfSeq, bStartOfBlock, bEndOfBlock, bEndOfSeq, false);
    return true;
}
