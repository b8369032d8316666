// The per-instance state behind a Host that its callbacks reach: effect_ref
// points to it, and the suite functions that get no effect_ref find it
// through the thread's current host.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "simhost/SimHost.h"

namespace simhost {

struct Host::Internals {
    explicit Internals(Host *owner);

    Host *host;
    PF_UtilCallbacks utils{};
    SPBasicSuite basic{};

    // Set while a command runs: what index 0 checks out as, and the layer
    // size point defaults are converted against during parameter setup.
    const PF_EffectWorld *input = nullptr;
    A_long layer_width = 0;
    A_long layer_height = 0;
    int add_param_index = 0;  // add_param calls in the current parameter setup

    // Counters the iterator's threads may touch are atomic; the rest of the
    // record sits under the mutex.
    std::atomic<int> checkouts{0};
    std::atomic<int> checkins{0};
    std::atomic<int> add_param_calls{0};
    std::atomic<int> fill_calls{0};
    std::atomic<int> iterate_calls{0};
    std::atomic<int> area_sample_calls{0};
    std::atomic<int> update_param_ui_calls{0};
    mutable std::mutex mutex;
    std::map<std::pair<std::string, int>, int> acquired;
    std::map<std::pair<std::string, int>, int> released;
    std::vector<std::pair<std::string, int>> acquire_failures;
    PF_ParamIndex last_update_param_index = -1;
    PF_ParamDef last_update_param_def{};

    // The output of the render running when its rows are announced as they
    // finish (World::finishing), and whether a call has written it: the
    // first iterate over it announces its rows, any later write withdraws
    // them (the rows announced could change after all). Under the mutex.
    World *finishing_output = nullptr;
    bool output_written = false;
    bool output_announced = false;
    // For a call about to write world (an iterate, which announces rows, or
    // a fill, which does not): whether it is the render's first write of an
    // output whose rows are announced, and so announces them.
    bool ClaimOutputRows(const World *world, bool announces);

    // Inline: the sampler counts every call, and on a row made ahead a
    // call costs little more than the count.
    inline void CountAreaSample();
    // add_param's way into the host's list of declared definitions.
    void AppendDeclared(const PF_ParamDef &def) { host->declared_.push_back(def); }
};

// The host instance whose command is running on this thread, or null. The
// basic suite's functions take no context argument and find their host here.
Host::Internals *CurrentHost();

// Makes a host current on this thread for its lifetime, restoring the
// previous one afterwards (commands may nest: a test's effect may call back
// into another host).
class CurrentHostScope {
public:
    explicit CurrentHostScope(Host::Internals *host);
    ~CurrentHostScope();
    CurrentHostScope(const CurrentHostScope &) = delete;
    CurrentHostScope &operator=(const CurrentHostScope &) = delete;

private:
    Host::Internals *previous_;
};

// Area samples are counted per call; on an iterator thread the count is
// kept locally and added once when the thread's share is done, so that
// sampling threads do not contend on one counter.
class LocalSampleCount {
public:
    explicit LocalSampleCount(Host::Internals *host);
    ~LocalSampleCount();
    LocalSampleCount(const LocalSampleCount &) = delete;
    LocalSampleCount &operator=(const LocalSampleCount &) = delete;

private:
    Host::Internals *host_;
    LocalSampleCount *previous_;
    int count_ = 0;
    friend struct Host::Internals;
};

// The count of the iterator's share running on this thread, or null.
extern constinit thread_local LocalSampleCount *t_local_samples;

inline void Host::Internals::CountAreaSample() {
    LocalSampleCount *local = t_local_samples;
    if (local != nullptr && local->host_ == this) {
        ++local->count_;
    } else {
        area_sample_calls.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace simhost
