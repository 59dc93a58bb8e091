// Reading the board's signal values from the settings store and filling its signal tables.
#include "synthsignal.h"

#include <platform/errors.h>
#include <platform/registry.h>

#include <common/text/kaitext.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Target length of a periodic table; SineTableLength picks the whole number of periods that comes
// closest to filling it.
constexpr double kTablePoints = 262144.0; // 0x40000
constexpr double kTwoPi = 6.283185307179586;
constexpr DWORD kTextUnits = 260;

// Names must be lower case, because ParseWaveform folds only the input text before comparing.
// WaveformName searches the same table.
constexpr struct {
    ESynthWaveform eWaveform;
    const char16_t* pszName;
} kWaveforms[] = {
    {ESynthWaveform::Sine, u"sine"},         {ESynthWaveform::Square, u"square"},
    {ESynthWaveform::Triangle, u"triangle"}, {ESynthWaveform::Sawtooth, u"sawtooth"},
    {ESynthWaveform::Constant, u"constant"},
};

bool IsBlank(char16_t c) noexcept { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string_view Trimmed(std::u16string_view text) noexcept {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The text of a value the board takes: a plain or expandable string (not expanded) of an even,
// nonzero size within 260 units whose last unit is its terminator. False for anything else.
bool ReadText(HKEY hKey, const WCHAR* pszName, WCHAR (&szBuffer)[kTextUnits], std::u16string_view* pText) noexcept {
    DWORD dwType = REG_NONE;
    // In bytes, not units. Text too long for the buffer makes the query fail, so it is rejected
    // rather than cut short.
    DWORD cbData = sizeof(szBuffer);
    if (RegQueryValueExW(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(szBuffer), &cbData) !=
        ERROR_SUCCESS) {
        return false;
    }
    if (dwType != REG_SZ && dwType != REG_EXPAND_SZ) return false;
    // Must come before the terminator test: with a size of 0 that test would index in front of the
    // buffer.
    if (cbData == 0 || cbData % 2 != 0 || cbData > sizeof(szBuffer)) return false;
    if (szBuffer[cbData / 2 - 1] != 0) return false;
    *pText = std::u16string_view(szBuffer, cbData / 2 - 1);
    return true;
}

// A number value read with " %g" into a float; anything but a readable string keeps dValue.
} // namespace

// Leaving dValue alone on failure is what makes inheritance work: the caller puts the fallback
// there first. The view serves only as a check; the conversion reads the terminated buffer. The
// value passes through a float, so 0.1 arrives as about 0.1000000015.
void CSynthSignal::ReadNumber(HKEY hKey, const WCHAR* pszName, double& dValue) noexcept {
    WCHAR szBuffer[kTextUnits] = {};
    std::u16string_view text;
    if (ReadText(hKey, pszName, szBuffer, &text)) dValue = static_cast<double>(Kairon::Text::FloatFromText(szBuffer));
}

namespace {

// The signal values under one key over the fallbacks in signal; E_INVALIDARG for a waveform
// name the board does not know or a phase that is not finite.
HRESULT ReadSignal(HKEY hKey, CChannelSignal& signal) noexcept {
    CSynthSignal::ReadNumber(hKey, CSynthSignal::FrequencyValue, signal.dFrequency);
    CSynthSignal::ReadNumber(hKey, CSynthSignal::AmplitudeValue, signal.dAmplitude);
    CSynthSignal::ReadNumber(hKey, CSynthSignal::NoiseLevelValue, signal.dNoiseLevel);
    CSynthSignal::ReadNumber(hKey, CSynthSignal::PhaseValue, signal.dPhase);
    // An infinite phase would turn into NaN in FillTable's fmod and spread through the whole
    // table.
    if (!std::isfinite(signal.dPhase)) return E_INVALIDARG;
    WCHAR szBuffer[kTextUnits] = {};
    std::u16string_view text;
    // A missing or unreadable waveform keeps the inherited one; only text that was read but
    // matches no name is an error.
    if (ReadText(hKey, CSynthSignal::WaveformValue, szBuffer, &text) &&
        !CSynthSignal::ParseWaveform(text, &signal.eWaveform)) {
        return E_INVALIDARG;
    }
    return S_OK;
}

// "Channel<i + 1>" into szName.
void ChannelKeyName(std::int32_t i, WCHAR (&szName)[24]) noexcept {
    std::size_t n = 0;
    for (const WCHAR* p = CSynthSignal::ChannelKeyPrefix; *p != 0; ++p)
        szName[n++] = *p;
    WCHAR szDigits[12] = {};
    std::size_t cDigits = 0;
    // Adding 1 in unsigned arithmetic avoids signed overflow at the largest index. Digits come out
    // lowest first and are reversed below: i = 11 gives "2", "1", then the suffix "12".
    for (auto u = static_cast<std::uint32_t>(i) + 1u; u != 0; u /= 10u)
        szDigits[cDigits++] = static_cast<WCHAR>(u'0' + u % 10u);
    while (cDigits != 0)
        szName[n++] = szDigits[--cDigits];
    szName[n] = 0;
}

// A waveform other than the sine at cycle position x in [0, 1).
double WaveValue(ESynthWaveform eWaveform, double x) noexcept {
    switch (eWaveform) {
    case ESynthWaveform::Square:
        return x < 0.5 ? 1.0 : -1.0;
    case ESynthWaveform::Triangle:
        return x < 0.25 ? 4.0 * x : (x < 0.75 ? 2.0 - 4.0 * x : 4.0 * x - 4.0);
    case ESynthWaveform::Sawtooth:
        return x < 0.5 ? 2.0 * x : 2.0 * x - 2.0;
    case ESynthWaveform::Sine:
    case ESynthWaveform::Constant:
        break;
    }
    return 1.0;
}

} // namespace

// True means FillTable would produce the same values at the same sample rate. Noise level is left
// out because the table does not contain it, and a constant ignores frequency and phase. The
// comparison is exact, so phases 0 and 360 count as different.
bool CChannelSignal::SameTable(const CChannelSignal& other) const noexcept {
    if (eWaveform != other.eWaveform || dAmplitude != other.dAmplitude) return false;
    return eWaveform == ESynthWaveform::Constant || (dFrequency == other.dFrequency && dPhase == other.dPhase);
}

// Settings are layered: defaults, then the board key, then each channel's subkey. When an error is
// returned, the plan may be partly filled.
HRESULT CSynthSignal::ReadPlan(const WCHAR* pszBoardKey, double dDefaultFrequency, std::int32_t iChannels,
                               CSignalPlan* pPlan) noexcept {
    if (pPlan == nullptr) return E_POINTER;
    pPlan->cBoard = CChannelSignal{};
    pPlan->cBoard.dFrequency = dDefaultFrequency;
    pPlan->bSeeded = false;
    pPlan->uSeed = 0;
    try {
        pPlan->vecChannels.clear();
        // Reserving here keeps the allocation inside the try block; a push_back that threw later
        // would end the program, since the function is noexcept.
        pPlan->vecChannels.reserve(iChannels > 0 ? static_cast<std::size_t>(iChannels) : 0u);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }

    HKEY hKey = nullptr;
    // A board key that cannot be opened is not an error: the channels get the defaults.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, pszBoardKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        pPlan->vecChannels.assign(pPlan->vecChannels.capacity(), pPlan->cBoard);
        return S_OK;
    }
    HRESULT hr = ReadSignal(hKey, pPlan->cBoard);
    if (SUCCEEDED(hr)) {
        WCHAR szBuffer[kTextUnits] = {};
        std::u16string_view text;
        if (ReadText(hKey, NoiseSeedValue, szBuffer, &text)) {
            // An absent seed leaves the board unseeded, while one that is present but malformed
            // fails the whole read.
            pPlan->bSeeded = ParseSeed(text, &pPlan->uSeed);
            if (!pPlan->bSeeded) hr = E_INVALIDARG;
        }
    }
    for (std::int32_t i = 0; SUCCEEDED(hr) && i < iChannels; ++i) {
        // Each channel starts from a copy of the board's signal, so a missing subkey or value
        // inherits the board's setting.
        CChannelSignal signal = pPlan->cBoard;
        WCHAR szName[24] = {};
        ChannelKeyName(i, szName);
        HKEY hChannel = nullptr;
        if (RegOpenKeyExW(hKey, szName, 0, KEY_READ, &hChannel) == ERROR_SUCCESS) {
            hr = ReadSignal(hChannel, signal);
            RegCloseKey(hChannel);
        }
        pPlan->vecChannels.push_back(signal); // within the capacity reserved above
    }
    // Reached on success and failure alike, since errors in the loop end it through hr instead of
    // returning.
    RegCloseKey(hKey);
    return hr;
}

const char16_t* CSynthSignal::WaveformName(ESynthWaveform eWaveform) noexcept {
    for (const auto& w : kWaveforms) {
        if (w.eWaveform == eWaveform) return w.pszName;
    }
    return nullptr;
}

// Ignores surrounding blanks and ASCII case, so " Square " matches. The output is written only on
// a match.
bool CSynthSignal::ParseWaveform(std::u16string_view text, ESynthWaveform* peWaveform) noexcept {
    text = Trimmed(text);
    for (const auto& w : kWaveforms) {
        const std::u16string_view name(w.pszName);
        if (name.size() != text.size()) continue;
        bool bSame = true;
        for (std::size_t i = 0; i < name.size() && bSame; ++i) {
            const char16_t c = text[i] >= u'A' && text[i] <= u'Z' ? static_cast<char16_t>(text[i] + 32) : text[i];
            bSame = c == name[i];
        }
        if (bSame) {
            *peWaveform = w.eWaveform;
            return true;
        }
    }
    return false;
}

bool CSynthSignal::ParseSeed(std::u16string_view text, std::uint32_t* puSeed) noexcept {
    text = Trimmed(text);
    if (text.empty()) return false;
    std::uint64_t ullValue = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        ullValue = ullValue * 10u + static_cast<std::uint64_t>(c - u'0');
        // Checking after every digit keeps the 64-bit sum from wrapping: it never exceeds
        // 4294967295 x 10 + 9. Signs are refused, and so is 4294967296.
        if (ullValue > 0xFFFFFFFFu) return false;
    }
    *puSeed = static_cast<std::uint32_t>(ullValue);
    return true;
}

// The length covers a nearly whole number of periods, so the table can repeat with little or no
// jump. For 1000 Hz at 48000 samples per second, 5461.33 periods become 5461 and the length is
// 262128, exactly 48 samples each. Returns 0 when no table is possible.
std::int64_t CSynthSignal::SineTableLength(double dFrequency, std::int32_t iSamplesPerSec) noexcept {
    // Written as a negated comparison so that a NaN frequency is refused too.
    if (!(dFrequency > 0.0) || iSamplesPerSec <= 0) return 0;
    const double dPeriods = dFrequency * kTablePoints / iSamplesPerSec + 0.5;
    if (!(dPeriods < 2147483648.0)) return 0; // p and r x p must stay representable
    std::int64_t llPeriods = static_cast<std::int64_t>(dPeriods);
    // Very low frequencies still get one full period, making the table longer than the target:
    // 0.01 Hz at 48000 gives 4800000 values.
    if (llPeriods < 1) llPeriods = 1;
    const std::int64_t llProduct = static_cast<std::int64_t>(iSamplesPerSec) * llPeriods; // no 32-bit wrap
    const double dLength = static_cast<double>(llProduct) / dFrequency + 0.5;
    if (!(dLength < 2147483648.0)) return 0;
    return static_cast<std::int64_t>(dLength);
}

std::int64_t CSynthSignal::TableLength(const CChannelSignal& signal, std::int32_t iSamplesPerSec) noexcept {
    // A constant needs no valid frequency, so it is handled before the frequency check.
    if (signal.eWaveform == ESynthWaveform::Constant) return iSamplesPerSec > 0 ? ConstantTableLength : 0;
    return SineTableLength(signal.dFrequency, iSamplesPerSec);
}

// pdTable must have room for llLength values. Noise is not added here.
void CSynthSignal::FillTable(double* pdTable, std::int64_t llLength, const CChannelSignal& signal,
                             std::int32_t iSamplesPerSec) noexcept {
    // Caps the amplitude at full scale; negative amplitudes pass through and invert the signal.
    const double dAmplitude = std::min(1.0, signal.dAmplitude);
    const double dFrequency = signal.dFrequency;
    // The phase as a fraction of a cycle in [0, 1).
    double dCycles = std::fmod(signal.dPhase, 360.0) / 360.0;
    // fmod keeps the sign of the phase: -90 degrees gives -0.25, which becomes 0.75 of a cycle.
    if (dCycles < 0.0) dCycles += 1.0;
    switch (signal.eWaveform) {
    case ESynthWaveform::Sine: {
        const double dRadians = dCycles * kTwoPi; // 0.0 leaves the classic table's arguments exact
        for (std::int64_t i = 0; i < llLength; ++i)
            pdTable[i] =
                std::sin(static_cast<double>(i) * kTwoPi * dFrequency / iSamplesPerSec + dRadians) * dAmplitude;
        return;
    }
    case ESynthWaveform::Constant:
        for (std::int64_t i = 0; i < llLength; ++i)
            pdTable[i] = dAmplitude;
        return;
    case ESynthWaveform::Square:
    case ESynthWaveform::Triangle:
    case ESynthWaveform::Sawtooth:
        break;
    }
    for (std::int64_t i = 0; i < llLength; ++i) {
        const double t = static_cast<double>(i) * dFrequency / iSamplesPerSec + dCycles;
        // Subtracting the floor drops the completed cycles, leaving the position that WaveValue
        // expects.
        pdTable[i] = WaveValue(signal.eWaveform, t - std::floor(t)) * dAmplitude;
    }
}
