// What the effect asked of the host: counting, snapshots and the balance check.
#include "HostInternals.h"

namespace simhost {

// The innermost tally open on this thread, null when there is none; each LocalSampleCount saves
// the one before it and puts it back, so they must close in reverse order.
constinit thread_local LocalSampleCount *t_local_samples = nullptr;

bool CallRecord::Balanced() const {
    if (checkouts != checkins) return false;
    for (const auto &[key, count] : acquired) {
        const auto it = released.find(key);
        if (it == released.end() || it->second != count) return false;
    }
    // The loop above looks up acquired keys only: with A acquired twice and released twice, and B
    // released once, it passes, and B is caught here.
    for (const auto &[key, count] : released) {
        if (count != 0 && acquired.find(key) == acquired.end()) return false;
    }
    return true;
}

LocalSampleCount::LocalSampleCount(Host::Internals *host) : host_(host), previous_(t_local_samples) {
    t_local_samples = this;
}

LocalSampleCount::~LocalSampleCount() {
    t_local_samples = previous_;
    // The shared counter is touched once per scope, not per sample, so a record taken while a
    // scope is open lacks that scope's samples.
    if (count_ != 0) host_->area_sample_calls.fetch_add(count_, std::memory_order_relaxed);
}

CallRecord Host::record() const {
    const Internals &in = *internals_;
    CallRecord r;
    // Each counter is loaded on its own, before the lock, so a snapshot taken during running calls
    // may mix moments.
    r.checkouts = in.checkouts.load();
    r.checkins = in.checkins.load();
    r.add_param_calls = in.add_param_calls.load();
    r.fill_calls = in.fill_calls.load();
    r.iterate_calls = in.iterate_calls.load();
    r.area_sample_calls = in.area_sample_calls.load();
    r.update_param_ui_calls = in.update_param_ui_calls.load();
    std::lock_guard<std::mutex> lock(in.mutex);
    r.acquired = in.acquired;
    r.released = in.released;
    r.acquire_failures = in.acquire_failures;
    r.last_update_param_index = in.last_update_param_index;
    r.last_update_param_def = in.last_update_param_def;
    return r;
}

void Host::ResetRecord() {
    Internals &in = *internals_;
    in.checkouts = 0;
    in.checkins = 0;
    in.add_param_calls = 0;
    in.fill_calls = 0;
    in.iterate_calls = 0;
    // A tally still open now adds its earlier samples after this zero.
    in.area_sample_calls = 0;
    in.update_param_ui_calls = 0;
    std::lock_guard<std::mutex> lock(in.mutex);
    in.acquired.clear();
    in.released.clear();
    in.acquire_failures.clear();
    in.last_update_param_index = -1;
    in.last_update_param_def = PF_ParamDef{};
}

}  // namespace simhost
