#pragma once

class QWidget;

// For the start-up benchmark only: once enabled (by main, when the environment variable
// VESK_FRAME_PROBE is set), prints "<label> <ns>" on stderr, the monotonic clock
// (CLOCK_MONOTONIC, the same for every process) once the window's next frame has been
// painted and handed to the window system. Until then it does nothing.
namespace frame_probe {

// Called at most once, first thing at start-up: the only place that decides.
void enable();
bool enabled();
// Once per label.
void markNextFrame(QWidget* window, const char* label);
// Prints `label` with the time now: a step of the start-up reached.
void mark(const char* label);

} // namespace frame_probe
