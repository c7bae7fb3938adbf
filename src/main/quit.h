// Asking before the application ends: the check of a shell exit request (asks only while a
// recording runs or a stopped one's body is held in memory only) and the body of the "confirm_quit"
// command (always asks). Main thread: both show a blocking dialog, during which the loop keeps
// serving other work; a second quit question while one is open is not asked again. Every end that
// is not a crash stops a running recording first, within kExitStopBound, so that its transcript is
// queued for the next start.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "main/log_target.h"
#include "shell/core/app/app_handle.h"

namespace murmurscope::main {

inline constexpr std::string_view kRecordingQuitText =
    "You are currently recording. Are you sure you want to quit?";
inline constexpr std::string_view kIdleQuitText = "Upcoming meetings won't be captured.";
inline constexpr std::string_view kQuitDialogTitle = "Quit Murmurscope";
inline constexpr std::string_view kQuitButton = "Quit";
inline constexpr std::string_view kCancelButton = "Cancel";
// What the end of the process may wait for a running recording's stop.
inline constexpr std::chrono::milliseconds kExitStopBound{4000};

// Whether a recording runs, read without waiting for a recording that is starting or stopping
// (which counts as recording).
bool recording_now(const shell::AppHandle& app);

// Whether a quit would lose a meeting's words: a recording runs, or a stopped one's body is held
// in memory only (its file could not be written). Without waiting.
bool transcript_at_stake(const shell::AppHandle& app);

// True when the process may end: no transcript at stake, or the user answered Yes. False while
// another quit question is open.
bool confirm_quit_if_recording(const shell::AppHandle& app);

// Asks "Quit Murmurscope" (with the recording text while a transcript is at stake); on Quit,
// flushes error reporting and ends the process with code 0 (does not return in production). Returns
// when the user cancelled, or at once while another quit question is open.
void confirm_quit(const shell::AppHandle& app);

// Flushes error reporting (at most 2 s) and ends the process with `code`; a code other than 0
// is reported as a fatal event first.
void exit_after_flush(const shell::AppHandle& app, int code);

// Stops a running recording (a recording that is starting or stopping counts) and queues its
// body, waiting at most `bound`; returns at once when none runs. Any thread.
void stop_recording_before_exit(const shell::AppHandle& app,
                                std::chrono::milliseconds bound = kExitStopBound);

// The next exit request ends the process without a question: nobody is there to answer it (a
// terminate signal at log-out). Any thread.
void mark_unattended_exit();
bool unattended_exit_requested();

// Whether a quit question is open now (main thread).
bool quit_dialog_open();

}  // namespace murmurscope::main
