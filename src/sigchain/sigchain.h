// One chain of handlers for the signals that end the program from outside
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT), in the manner of git's sigchain: each
// guard that must clean up before the program ends (the terminal given
// back, a half-written temporary removed) pushes its handler, and pops it
// when done.  A handler does its clean-up and hands the signal on with
// sigchain_forward(), so every guard's handler runs, the latest first, and
// the signal ends with the action it had before the first push: the
// program ends by it as its parent expects.  Guards may be pushed and
// popped in any order.  POSIX only.
#pragma once

using sigchain_handler = void (*)(int sig);

// Installs `h` for each of the ending signals, over whatever handles it now.
// A signal ignored when nothing of the chain handles it (nohup) is left
// ignored.  Returns false when the chain is full (a caller's bug).
bool sigchain_push(sigchain_handler h);

// Takes `h` out of the chain of each ending signal, wherever it stands: the
// handler it covered is the one installed again (or, when `h` is not the
// latest, the one the handler above it hands on to).
void sigchain_pop(sigchain_handler h);

// From within a chained handler, for `sig`: takes the running handler out
// and raises `sig` again, which the handler below (or the action before
// the chain) receives as soon as this handler returns.  Async-signal-safe.
void sigchain_forward(int sig);

// Ends the program by `sig`, one of the ending signals, from the program
// itself, as if the signal had come from outside: the handlers still in the
// chain run, the latest first, and then the signal's default action ends
// the program (so the parent sees the true cause), even where the signal
// was ignored or is blocked now.  The one place an ending signal's default
// action is set.
[[noreturn]] void sigchain_die_by(int sig);

// Holds the ending signals back (blocks them) until sigchain_release():
// one that arrives meanwhile takes its course then, so that a guard's few
// steps that must not be cut in two (a name exchanged and exchanged back)
// run whole.  Not nested.
void sigchain_hold();
void sigchain_release();
