// SuiteHolder: acquires host suites by name and version on first use, keeps
// them for its own lifetime and releases each one, under the same name and
// version, when it goes out of scope (also while an exception passes).
// It lives on the stack for one command; nothing is allocated.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/HostApi.h"
#include "host/HostError.h"

class SuiteHolder {
public:
    // Throws HostError{516} on a null basic suite, as the holder could never
    // acquire anything through it.
    explicit SuiteHolder(SPBasicSuite *basic) : basic_(basic) {
        if (basic_ == nullptr || basic_->AcquireSuite == nullptr) throw HostError{PF_Err_BAD_CALLBACK_PARAM};
    }
    ~SuiteHolder() {
        for (int i = count_ - 1; i >= 0; --i) {
            if (basic_->ReleaseSuite != nullptr) basic_->ReleaseSuite(held_[i].name, held_[i].version);
        }
    }
    SuiteHolder(const SuiteHolder &) = delete;
    SuiteHolder &operator=(const SuiteHolder &) = delete;

    // The suite under name and version, acquired the first time it is asked
    // for. A failed acquisition (an error or a null suite) throws HostError{516}.
    template <typename Suite>
    const Suite *Get(const char *name, int32_t version) {
        return static_cast<const Suite *>(Acquire(name, version));
    }

private:
    struct Held {
        const char *name;
        int32_t version;
        const void *suite;
    };
    static constexpr int kCapacity = 8;

    const void *Acquire(const char *name, int32_t version) {
        for (int i = 0; i < count_; ++i) {
            if (held_[i].version == version && std::strcmp(held_[i].name, name) == 0) return held_[i].suite;
        }
        if (count_ == kCapacity) throw HostError{PF_Err_BAD_CALLBACK_PARAM};
        const void *suite = nullptr;
        const SPErr err = basic_->AcquireSuite(name, version, &suite);
        if (err != 0 || suite == nullptr) {
            // A host that reports success with a null suite still counts it as
            // taken; give it back so the host's books stay balanced.
            if (err == 0 && basic_->ReleaseSuite != nullptr) basic_->ReleaseSuite(name, version);
            throw HostError{PF_Err_BAD_CALLBACK_PARAM};
        }
        held_[count_++] = Held{name, version, suite};
        return suite;
    }

    SPBasicSuite *basic_;
    Held held_[kCapacity] = {};
    int count_ = 0;
};
