#pragma once

class QWidget;

// Seams for measuring the real window from outside (scripts/measure-window.sh), off unless asked for:
// NABRIX_REFRESH_MS=<ms> runs the list's refresh timer at that interval instead of once a minute;
// NABRIX_TIMING=<ticks> prints timing lines to standard error (when the list first shows its rows, the work and
// the longest stall of the event loop around each refresh tick, the peak memory) and quits after that many ticks;
// with NABRIX_TIMING_ADD set as well it adds one ban through the entry dialog once the rows are shown instead, and
// reports the longest stall from the click on OK until a moment after the new row is in.
void ApplyTimingEnvironment(QWidget& window);
