// A parameter checked out from the host at a given time for as long as the
// object lives; checked in again when it goes out of scope, on every path.
// Check-out errors are not examined: a failed check-out leaves the
// definition zeroed, which reads as the control's zero value.
#pragma once

#include <cstring>

#include "host/HostApi.h"

class ParamCheckout {
public:
    ParamCheckout(PF_InData *in_data, PF_ParamIndex index) : in_data_(in_data) {
        std::memset(&def_, 0, sizeof def_);
        in_data_->inter.checkout_param(in_data_->effect_ref, index, in_data_->current_time, in_data_->time_step,
                                       in_data_->time_scale, &def_);
    }
    ~ParamCheckout() { in_data_->inter.checkin_param(in_data_->effect_ref, &def_); }
    ParamCheckout(const ParamCheckout &) = delete;
    ParamCheckout &operator=(const ParamCheckout &) = delete;

    const PF_ParamDef &def() const { return def_; }

private:
    PF_InData *in_data_;
    PF_ParamDef def_;
};
