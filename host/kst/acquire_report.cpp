// Progress lines and the end-of-run summary of kst acquire.
#include "acquire_report.h"

#include "exit_codes.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sstream>

namespace kst::cli {

namespace {

// Turns the counts and states of an acquisition into words and JSON. While the run goes on,
// ProgressLine and CompletionText each render one AcquisitionStatus, the second against the goal
// that SignalGoal worked out beforehand. Once the graph has stopped, Summarize takes the RunFacts
// and settles the warnings, the words for the end and the exit code. SummaryText and SummaryJson
// then render that RunSummary and judge neither the exit code nor the warnings again. Nothing is
// kept between calls: each result depends on the arguments alone.
std::string Fixed(double value, int decimals) {
    char text[64];
    // snprintf keeps at most 63 characters and the closing zero, whatever the size of the value.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Steps are decimal, so 1234567 gives "1.2 MB/s" and 999 gives "999 B/s". The unit is picked
// before rounding: 999960 is still below 1e6 and reads "1000.0 kB/s".
std::string DataRate(double bytesPerSecond) {
    if (bytesPerSecond >= 1e6) return Fixed(bytesPerSecond / 1e6, 1) + " MB/s";
    if (bytesPerSecond >= 1e3) return Fixed(bytesPerSecond / 1e3, 1) + " kB/s";
    return Fixed(bytesPerSecond, 0) + " B/s";
}

// Only exactly 1 takes the singular; zero reads as "0 samples".
std::string Plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "3" for one channel, "3-7" for a run of them.
std::string ChannelRange(int first, int last) {
    std::string text = std::to_string(first);
    if (last != first) {
        text += '-';
        text += std::to_string(last);
    }
    return text;
}

// Compares exactly the six figures that a row of the data loss table in SummaryText prints. A
// column added there has to be compared here too, or channels that differ in it would be folded
// into one row that shows only the first one's value.
bool SameLoss(const PinCounts& a, const PinCounts& b) {
    return a.Produced() == b.Produced() && a.Delivered() == b.Delivered() && a.Lost() == b.Lost() &&
           a.loss.gaps == b.loss.gaps && a.loss.unflaggedGaps == b.loss.unflaggedGaps &&
           a.loss.MissedTicks() == b.loss.MissedTicks();
}

// The loss account of one channel for SummaryJson. It carries the parts that the text table has no
// column for, such as refused samples, samples after the end, overlaps and block counts.
nlohmann::json LossJson(const PinCounts& p) {
    return {{"produced", p.Produced()},
            {"delivered", p.Delivered()},
            {"lost", p.Lost()},
            {"lost_on_the_way", p.loss.lostSamples},
            {"refused", p.refusedSamples},
            {"after_end", p.pastEndSamples},
            {"not_written", p.NotWritten()},
            {"gaps", p.loss.gaps},
            {"unflagged_gaps", p.loss.unflaggedGaps},
            {"lost_blocks", p.loss.lostBlocks},
            {"unclosed_blocks", p.loss.unclosedBlocks},
            {"overlap_samples", p.loss.overlapSamples},
            {"ticks_due", p.loss.ticksDue},
            {"ticks_covered", p.loss.ticksCovered},
            {"missed_ticks", p.loss.MissedTicks()}};
}

} // namespace

// Takes the largest count and not the sum, so that a tick missed on several pins is not counted
// once per pin: pins with 3, 5 and 5 missed ticks give 5, not 13. Without pins the result is 0.
std::uint64_t MissedTicks(const SinkSnapshot& sink) {
    std::uint64_t missed = 0;
    for (const PinCounts& p : sink.pins)
        missed = std::max(missed, p.loss.MissedTicks());
    return missed;
}

std::string TriggerStateText(int state) {
    switch (state) {
    case 1:
        return "not armed";
    case 2:
        return "armed";
    case 3:
        return "triggered";
    // A number without words keeps its value, so 7 reads "state 7" and nothing the filter reports
    // is hidden.
    default:
        return "state " + std::to_string(state);
    }
}

std::string StopStateText(int state) {
    switch (state) {
    case 1:
        return "no stop requested";
    case 2:
        return "ends in time by itself";
    case 3:
        return "ends after the current block";
    case 4:
        return "stopped at once";
    case 5:
        return "stopped before any data";
    default:
        return "state " + std::to_string(state);
    }
}

// Samples per channel follow the channel that has received the most, while blocks and sequences
// follow the one that has ended the fewest, so a block is counted here only once it has ended on
// all channels.
std::string ProgressLine(const AcquisitionStatus& s) {
    const std::uint64_t perChannel = s.sink.MaxOf(&PinCounts::samples);
    // The rate is an average since activation, not the current speed: 12000000 bytes after 10 s
    // read "1.2 MB/s". With no time elapsed it is given as 0 to avoid dividing by zero.
    std::string line = "elapsed " + Fixed(s.elapsed, 1) + " s  signal " + Fixed(s.signalTime, 1) + " s  " +
                       std::to_string(perChannel) + " samples/ch  " +
                       DataRate(s.elapsed > 0.0 ? static_cast<double>(s.bytesReceived) / s.elapsed : 0.0) + "  lag " +
                       Fixed(s.elapsed - s.signalTime, 2) + " s  blocks " +
                       std::to_string(s.sink.MinOf(&PinCounts::blocksEnded)) + "  sequences " +
                       std::to_string(s.sink.MinOf(&PinCounts::sequencesEnded)) + "  trigger " +
                       std::to_string(s.triggerState) + "  stop " + std::to_string(s.stopState);
    // Unlike the samples per channel, this is a total over all channels.
    std::uint64_t overrange = 0;
    for (const PinCounts& p : s.sink.pins)
        overrange += p.overrange;
    line += "  overrange " + std::to_string(overrange);
    if (const std::uint64_t missed = MissedTicks(s.sink)) line += "  missed ticks " + std::to_string(missed);
    // Before the first announcement the amplitude and its channel hold only their zero defaults,
    // which would read like a measurement.
    if (s.events.amplitudes > 0)
        line += "  amplitude " + Fixed(s.amplitude, 1) + " % (channel " + std::to_string(s.amplitudeChannel) + ")";
    if (s.stopRequested) line += "  stopping";
    // The outputs take the data slower than it comes: the filter waits for them (missed ticks).
    if (s.elapsed - s.signalTime > 1.0) line += "  WARNING: the outputs are falling behind the data";
    return line;
}

double SignalGoal(StopCondition stop, double duration, std::uint64_t stopCount, std::uint64_t samplesPerBlock,
                  std::int32_t blockCount, double sampleRate) {
    // Written as a negated comparison so that a NaN rate is turned away along with zero and
    // negative ones. This comes before the switch, so a duration without a usable rate has no goal
    // either.
    if (!(sampleRate > 0.0)) return 0.0;
    // Seconds per block: 5000 samples at 10000 samples/s are 0.5 s. A block length of 0 makes this
    // 0, and with it the goal for blocks and for sequences.
    const double block = static_cast<double>(samplesPerBlock) / sampleRate;
    switch (stop) {
    case StopCondition::Duration:
        return duration;
    case StopCondition::Blocks:
        return static_cast<double>(stopCount) * block;
    case StopCondition::Sequences:
        // Three sequences of 4 blocks of 0.5 s make 6 s. A block count of 0 stands for endless
        // blocks, so there is no total to work towards.
        return blockCount > 0 ? static_cast<double>(stopCount) * blockCount * block : 0.0;
    case StopCondition::Interrupt:
        break;
    }
    return 0.0;
}

std::string CompletionText(const AcquisitionStatus& s, double signalGoal) {
    // Both values are divisors below, so each must be above zero; the negated form also catches
    // NaN. ShowProgress leaves the share out when it gets the empty text.
    if (!(signalGoal > 0.0) || !(s.signalTime > 0.0)) return "";
    // Capped because the signal received can pass the goal, for instance when the last media
    // sample reaches beyond it.
    const double fraction = std::min(1.0, s.signalTime / signalGoal);
    // Wall-clock seconds per second of signal so far, applied to the signal still to come.
    const double left = (signalGoal - std::min(s.signalTime, signalGoal)) * (s.elapsed / s.signalTime);
    // With a goal of 10 s, 4 s of signal after 5 s of wall clock leave 6 * 1.25 = 7.5 s, shown as
    // "40% done, 8 s left". Rounding comes before the choice of units, so 59.6 s becomes "1 min 0
    // s left" and not "60 s left".
    const double seconds = std::round(left);
    // The cast cuts the fraction off, so 99.9 percent still reads 99% and 100% appears only when
    // the goal is reached.
    std::string text = std::to_string(static_cast<int>(fraction * 100.0)) + "% done, ";
    if (seconds < 60.0) return text + std::to_string(static_cast<long long>(seconds)) + " s left";
    const auto whole = static_cast<long long>(seconds);
    if (whole < 3600) return text + std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s left";
    // From an hour on the seconds are dropped: 3725 s read "1 h 2 min left".
    return text + std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min left";
}

namespace {

// Matches the words that EndedBy returns, so the spellings on both sides must stay the same. A
// word without a branch here falls through to the last line and is reported as a sequence that was
// not closed.
std::string EndText(const RunEnd& end, const std::string& endedBy) {
    if (endedBy == "output failure") return "stopped because an output failed";
    if (endedBy == "board failure") return "stopped because the board failed";
    if (endedBy == "duration") return "stopped after " + NumberText(end.duration) + " s of signal";
    if (endedBy == "blocks") return "stopped after " + std::to_string(end.stopCount) + " blocks";
    if (endedBy == "sequences") return "stopped after " + std::to_string(end.stopCount) + " sequences";
    if (endedBy == "interrupt")
        return std::string("stopped by ") + (end.signal == SIGTERM ? "SIGTERM" : "SIGINT (Ctrl-C)");
    if (endedBy == "closed") return "stopped because the data was no longer wanted";
    if (endedBy == "sequence end") return "the sequence ended by itself";
    return "the synthesizer did not close its sequence";
}

} // namespace

// Takes the facts by value because the large parts are moved into the summary at the end. A
// finding can do two separate things: add a warning for the user, and set the failure flag that
// decides the exit code.
RunSummary Summarize(RunFacts facts) {
    RunSummary summary;
    // Refers into facts.end, which is not among the members moved out below, so it stays valid to
    // the end of the function.
    const EndCauses& causes = facts.end.causes;
    // These failures add no warning here, because an output, settings or plot failure was already
    // printed on a line of its own. They only count for the exit code.
    bool failed = facts.failureShown || causes.Has(EndCause::BoardFailed);
    if (causes.Has(EndCause::NotClosed)) {
        summary.warnings.push_back("the synthesizer did not close its sequence in time; the graph was stopped, and "
                                   "media samples still on their way were not received");
        // After an interrupt, a sequence that did not close in time is only a warning; without one
        // it makes the run a failure.
        if (!causes.Has(EndCause::Interrupted)) failed = true;
    }
    if (causes.Has(EndCause::Forced)) {
        summary.warnings.push_back("stopped at once by a second signal; media samples still on their way were not "
                                   "received and the last block may be open");
    }
    for (const ChannelSummary& c : facts.channels) {
        const PinCounts& p = c.counts;
        const std::string name = "Channel" + std::to_string(c.number);
        // One message per channel: unflagged gaps take precedence over flagged ones. The missing
        // samples quoted are the channel's total, not just those of the unflagged gaps.
        if (p.loss.unflaggedGaps > 0) {
            // Data lost without the filter saying so: the recording cannot be trusted there.
            summary.warnings.push_back(name + ": " + std::to_string(p.loss.unflaggedGaps) +
                                       " gaps in the sample times without the discontinuity flag (" +
                                       std::to_string(p.loss.lostSamples) + " samples missing in all)");
            // Of the findings per channel only this one fails the run. Flagged gaps, late or
            // refused media samples and overlaps are warnings that leave the exit code alone.
            failed = true;
        } else if (p.loss.gaps > 0) {
            summary.warnings.push_back(name + ": " + std::to_string(p.loss.gaps) +
                                       " flagged gaps in the sample times, " + std::to_string(p.loss.lostSamples) +
                                       " samples missing");
        }
        if (p.pastEndSamples > 0) {
            summary.warnings.push_back(name + ": " + std::to_string(p.pastEndSamples) +
                                       " samples arrived after the duration was reached and were not recorded (the "
                                       "outputs were behind the data)");
        }
        if (p.refusedMediaSamples > 0) {
            summary.warnings.push_back(name + ": " + std::to_string(p.refusedMediaSamples) +
                                       " media samples arrived after the sink had stopped and were not written (" +
                                       std::to_string(p.refusedSamples) + " samples)");
        }
        if (p.loss.overlapSamples > 0) {
            summary.warnings.push_back(name + ": " + std::to_string(p.loss.overlapSamples) +
                                       " samples carry times already received");
        }
    }
    // A second pass, so that the loss warnings of all channels come before the remarks on stamps
    // and partial values.
    for (const ChannelSummary& c : facts.channels) {
        const std::string name = "Channel" + std::to_string(c.number);
        if (c.counts.withoutProperties > 0) {
            summary.warnings.push_back(name + ": " + std::to_string(c.counts.withoutProperties) +
                                       " media samples without sample properties were written with default stamps");
        }
        if (c.counts.partialValues > 0) {
            summary.warnings.push_back(name + ": " + std::to_string(c.counts.partialValues) +
                                       " media samples ended in a partial value, which was left out");
        }
    }

    // Must come first, since EndText picks its sentence by this word.
    summary.endedBy = EndedBy(facts.end);
    summary.endText = EndText(facts.end, summary.endedBy);
    // Interrupted before a stop condition it was given: the recording is complete up to the stop only.
    const bool cutShort = causes.Has(EndCause::Interrupted) && facts.end.stop != StopCondition::Interrupt &&
                          !causes.Has(EndCause::ConditionReached);
    // A run that was given no stop condition is never cut short: Ctrl-C is its normal end and
    // gives the success code.
    if (cutShort) summary.endText += ", before the run was complete";
    // Failure outranks interruption: a run that was cut short and also lost an output returns
    // kExitFailure, not kExitInterrupted.
    summary.exitCode = failed ? kExitFailure : cutShort ? kExitInterrupted : kExitSuccess;
    // From here on the facts are emptied member by member, so whatever reads the channels or
    // outputs has to stay above.
    summary.last = std::move(facts.last);
    summary.channels = std::move(facts.channels);
    summary.outputs = std::move(facts.outputs);
    summary.settings = std::move(facts.settings);
    summary.savedSettings = std::move(facts.savedSettings);
    summary.plot = std::move(facts.plot);
    return summary;
}

std::string SummaryText(const RunSummary& r) {
    std::ostringstream out;
    const AcquisitionStatus& s = r.last;
    out << "Recorded " << Fixed(s.signalTime, 3) << " s of " << Plural(r.channels.size(), "channel", "channels")
        << " at " << NumberText(s.sampleRate) << " samples/s; " << r.endText << ".\n";
    out << "  elapsed " << Fixed(s.elapsed, 2) << " s, real-time lag " << Fixed(s.elapsed - s.signalTime, 2) << " s; "
        << Plural(s.sink.MinOf(&PinCounts::blocksEnded), "block", "blocks") << ", "
        << Plural(s.sink.MinOf(&PinCounts::sequencesEnded), "sequence", "sequences") << "; trigger state "
        << s.triggerState << " (" << TriggerStateText(s.triggerState) << "), stop state " << s.stopState << " ("
        << StopStateText(s.stopState) << ")\n";
    if (s.events.amplitudes > 0) {
        out << "  signal amplitude " << Fixed(s.amplitude, 2) << " % of full scale on channel " << s.amplitudeChannel
            << " (" << Plural(static_cast<std::uint64_t>(s.events.amplitudes), "announcement", "announcements")
            << ")\n";
    }
    // The column widths here are kept by hand in step with the row format below.
    out << "  channels  format   range/V    preroll  media samples    samples  overrange\n";
    // Neighbouring channels that received the same are one row.
    for (std::size_t i = 0; i < r.channels.size();) {
        const ChannelSummary& c = r.channels[i];
        // j is the last channel of the row that starts at i. The number is compared with the
        // neighbour at j and the values with the first channel, so channels 1, 2 and 4 with equal
        // values give the rows "1-2" and "4".
        std::size_t j = i;
        while (j + 1 < r.channels.size()) {
            const ChannelSummary& n = r.channels[j + 1];
            if (n.number != r.channels[j].number + 1 || n.format != c.format || n.inputRange != c.inputRange ||
                n.preroll != c.preroll || n.counts.mediaSamples != c.counts.mediaSamples ||
                n.counts.samples != c.counts.samples || n.counts.overrange != c.counts.overrange)
                break;
            ++j;
        }
        const std::string numbers = ChannelRange(c.number, r.channels[j].number);
        char line[160];
        // The casts match %llu, because std::uint64_t is unsigned long on some platforms.
        std::snprintf(line, sizeof line, "  %-8s  %-7s  %-9.7g  %7u  %13llu  %9llu  %9llu\n", numbers.c_str(),
                      c.format.c_str(), c.inputRange, c.preroll, static_cast<unsigned long long>(c.counts.mediaSamples),
                      static_cast<unsigned long long>(c.counts.samples),
                      static_cast<unsigned long long>(c.counts.overrange));
        out << line;
        i = j + 1;
    }
    out << "  data loss produced  delivered       lost       gaps  unflagged  missed ticks\n";
    std::uint64_t produced = 0, lost = 0, unflagged = 0;
    // Grouped anew, because channels that received the same can still differ in their losses. The
    // rows of the two tables therefore need not cover the same channels.
    for (std::size_t i = 0; i < r.channels.size();) {
        const ChannelSummary& c = r.channels[i];
        std::size_t j = i;
        while (j + 1 < r.channels.size() && r.channels[j + 1].number == r.channels[j].number + 1 &&
               SameLoss(r.channels[j + 1].counts, c.counts))
            ++j;
        const std::string numbers = ChannelRange(c.number, r.channels[j].number);
        const PinCounts& p = c.counts;
        char line[200];
        std::snprintf(line, sizeof line, "  %-8s %9llu  %9llu  %9llu  %9llu  %9llu  %12llu\n", numbers.c_str(),
                      static_cast<unsigned long long>(p.Produced()), static_cast<unsigned long long>(p.Delivered()),
                      static_cast<unsigned long long>(p.Lost()), static_cast<unsigned long long>(p.loss.gaps),
                      static_cast<unsigned long long>(p.loss.unflaggedGaps),
                      static_cast<unsigned long long>(p.loss.MissedTicks()));
        out << line;
        i = j + 1;
    }
    // Summed in a loop over the channels and not while printing, since one printed row can stand
    // for several channels and would be added only once.
    for (const ChannelSummary& c : r.channels) {
        produced += c.counts.Produced();
        lost += c.counts.Lost();
        unflagged += c.counts.loss.unflaggedGaps;
    }
    // Lost samples and unflagged gaps are judged separately, so the two halves of this sentence
    // can disagree.
    if (lost == 0) {
        out << "  no data lost: every sample the synthesizer produced was delivered";
    } else {
        out << "  " << Plural(lost, "sample", "samples") << " of " << produced << " produced were lost";
    }
    out << (unflagged == 0 ? "; every gap in the sample times is flagged"
                           : "; UNFLAGGED GAPS: the sample times jump without the discontinuity flag")
        << "\n";
    // Totals over all channels: 4 channels with 1000 samples each are reported as 4000 samples.
    std::uint64_t media = 0, samples = 0;
    for (const ChannelSummary& c : r.channels) {
        media += c.counts.mediaSamples;
        samples += c.counts.samples;
    }
    out << "  received " << Plural(samples, "sample", "samples") << " in "
        << Plural(media, "media sample", "media samples");
    if (r.outputs.empty()) {
        out << "; no output was given, nothing was written\n";
    } else {
        bool all = true;
        // One output with a failure or with media samples not written is enough to withdraw the
        // statement for all of them.
        for (const OutputSummary& o : r.outputs)
            all = all && o.mediaSamplesNotWritten == 0 && o.failure.empty();
        out << (all ? "; every one written to " + std::string(r.outputs.size() == 1 ? "the output" : "each output")
                    : std::string("; not all were written (below)"))
            << "\n";
    }
    for (const OutputSummary& o : r.outputs) {
        out << "  " << o.path << " (" << o.format
            << "): " << Plural(o.mediaSamplesWritten, "media sample", "media samples") << ", "
            << Plural(o.samplesWritten, "sample", "samples");
        if (!o.failure.empty()) {
            out << "; FAILED: " << o.failure << "; what was written before stays readable";
            if (o.mediaSamplesNotWritten > 0) {
                out << "; " << Plural(o.mediaSamplesNotWritten, "media sample", "media samples") << " ("
                    << Plural(o.samplesNotWritten, "sample", "samples") << ") not written";
            }
        }
        out << "\n";
        // A single file is not listed again, as the line above already names the output's path.
        if (o.files.size() > 1) {
            out << "    files:";
            for (const std::string& f : o.files)
                out << " " << f;
            out << "\n";
        }
        for (const std::string& n : o.notices)
            out << "    " << n << "\n";
    }
    for (const std::string& w : r.warnings)
        out << "  warning: " << w << "\n";
    if (!r.savedSettings.empty()) out << "  settings saved to " << r.savedSettings << "\n";
    if (!r.plot.empty()) out << "  plot written to " << r.plot << "\n";
    return out.str();
}

// Gives each channel an entry of its own, without the grouping of SummaryText, so that a script
// can look a channel up directly.
nlohmann::json SummaryJson(const RunSummary& r) {
    using nlohmann::json;
    const AcquisitionStatus& s = r.last;
    // Created as an array so that an empty list is written as [] and not as null; the outputs
    // below need this for a run without -o.
    json channels = json::array();
    for (const ChannelSummary& c : r.channels) {
        // nlohmann::json makes an object of a braced list only while every entry is a pair that
        // begins with a string. One entry of another shape would turn the whole record into nested
        // arrays.
        channels.push_back({{"channel", c.number},
                            {"format", c.format},
                            {"input_range", c.inputRange},
                            {"preroll", c.preroll},
                            {"media_samples", c.counts.mediaSamples},
                            {"samples", c.counts.samples},
                            {"preroll_samples", c.counts.prerollSamples},
                            {"blocks", c.counts.blocksEnded},
                            {"sequences", c.counts.sequencesEnded},
                            {"discontinuities", c.counts.discontinuities},
                            {"overrange_media_samples", c.counts.overrange},
                            {"media_samples_without_properties", c.counts.withoutProperties},
                            {"media_samples_written", c.counts.writtenMediaSamples},
                            {"samples_written", c.counts.writtenSamples},
                            {"refused_media_samples", c.counts.refusedMediaSamples},
                            {"data_loss", LossJson(c.counts)}});
    }
    std::uint64_t produced = 0, delivered = 0, lost = 0, gaps = 0, unflagged = 0;
    for (const ChannelSummary& c : r.channels) {
        produced += c.counts.Produced();
        delivered += c.counts.Delivered();
        lost += c.counts.Lost();
        gaps += c.counts.loss.gaps;
        unflagged += c.counts.loss.unflaggedGaps;
    }
    // The sample and gap figures are sums over the channels, but missed_ticks is the largest count
    // of any pin, as in the progress line.
    const json dataLoss = {
        {"produced", produced}, {"delivered", delivered},      {"lost", lost},
        {"gaps", gaps},         {"unflagged_gaps", unflagged}, {"missed_ticks", MissedTicks(s.sink)}};
    json outputs = json::array();
    for (const OutputSummary& o : r.outputs) {
        outputs.push_back({{"path", o.path},
                           {"format", o.format},
                           {"files", o.files},
                           {"media_samples_written", o.mediaSamplesWritten},
                           {"samples_written", o.samplesWritten},
                           {"media_samples_not_written", o.mediaSamplesNotWritten},
                           {"samples_not_written", o.samplesNotWritten},
                           {"failure", o.failure.empty() ? json(nullptr) : json(o.failure)},
                           {"notices", o.notices}});
    }
    json errors = s.events.errors;
    // What did not happen is null and not 0 or an empty text, so a reader can tell "no amplitude
    // announced" from an amplitude of 0. The keys are what scripts rely on, so renaming one breaks
    // them.
    return {{"ended_by", r.endedBy},
            {"end", r.endText},
            {"exit_code", r.exitCode},
            {"elapsed", s.elapsed},
            {"signal_time", s.signalTime},
            {"sample_rate", s.sampleRate},
            {"blocks", s.sink.MinOf(&PinCounts::blocksEnded)},
            {"sequences", s.sink.MinOf(&PinCounts::sequencesEnded)},
            {"trigger_state", s.triggerState},
            {"stop_state", s.stopState},
            {"amplitude_announcements", s.events.amplitudes},
            {"amplitude", s.events.amplitudes > 0 ? json(s.amplitude) : json(nullptr)},
            {"amplitude_channel", s.events.amplitudes > 0 ? json(s.amplitudeChannel) : json(nullptr)},
            {"errors", errors},
            {"channels", channels},
            {"data_loss", dataLoss},
            {"outputs", outputs},
            {"warnings", r.warnings},
            {"settings", r.settings},
            {"saved_settings", r.savedSettings.empty() ? json(nullptr) : json(r.savedSettings)},
            {"plot", r.plot.empty() ? json(nullptr) : json(r.plot)}};
}

} // namespace kst::cli
