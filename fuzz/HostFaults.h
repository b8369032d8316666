// Host callbacks that fail on request: the fuzzer puts them in place of the
// simulated host's own (in PF_InData) for one input. Each forwards to the
// host's callback, so the host's books stay exact, and then fails the way
// the plan says. One plan for the whole process: inputs run one at a time,
// and the iterator's threads only read it (and bump its atomic counters).
#pragma once

#include <atomic>
#include <cstdint>

#include "ByteReader.h"
#include "simhost/SimHost.h"

namespace kevra_fuzz {

enum class TrigFault : uint8_t { kNone, kAsin, kCos, kBoth };
enum class SprintfFault : uint8_t { kNone, kAlways, kFirstCall };

struct FaultPlan {
    PF_Err checkout_error = PF_Err_NONE;  // returned after a real check-out
    bool checkout_scrambles = false;      // and the definition overwritten with junk
    uint8_t scramble_byte = 0;
    PF_Err checkin_error = PF_Err_NONE;
    PF_Err sample_error = PF_Err_NONE;  // 8- and 16-bit area samples
    int sample_fail_from = 0;           // 0-based call from which samples fail
    bool sample_writes_junk = false;
    TrigFault trig = TrigFault::kNone;
    double trig_value = 0;  // what a faulty asin / cos returns
    SprintfFault sprintf_fault = SprintfFault::kNone;
    bool null_basic_suite = false;  // in_data->pica_basicP is null

    // Decodes a plan; most inputs get none of the faults.
    static FaultPlan Read(ByteReader &in);
};

// Puts the faulty callbacks into the host's tables for the plan, which must
// outlive every command sent through the host.
void InstallFaults(simhost::Host &host, const FaultPlan &plan);

// The plan's callbacks have been faulty on this input (sprintf failed), so
// the effect's about text cannot be expected to be whole.
bool SprintfFailed();
// Calls of the host's sprintf so far on this input.
int SprintfCalls();

}  // namespace kevra_fuzz
