#pragma once
// The program's command handler: matches the 21 native command names, takes each command's
// arguments out of the call in declared order, runs its body and answers the call exactly once.
//
// Runs on the thread that delivers the call (the host's serial command thread); download_model is
// handed to the host's worker pool instead and answered from there. Takes no lock itself. Never
// throws: argument errors, body errors and exceptions all end as a rejected call.

#include "host/invoke.h"

namespace tq {

// True when the name is one of the 21 commands (the call is then answered, now or later); false,
// without answering, for any other name. download_model moves the call into its task: the record
// is left moved-from.
bool dispatch_command(host::Invoke& invoke);

}  // namespace tq
