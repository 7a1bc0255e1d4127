#pragma once

// The design's "MS Sans Serif" and the fonts that stand in for it, as a style sheet font list. Liberation Sans
// Narrow keeps the design's column and pane widths on Linux (the package depends on fonts-liberation); DejaVu,
// the only font of a fresh Debian, is wider and comes last.
inline constexpr char DesignFontFamilies[] = "\"MS Sans Serif\", \"Microsoft Sans Serif\", \"Liberation Sans Narrow\", "
                                             "\"Arial Narrow\", \"Nimbus Sans Narrow\", \"DejaVu Sans Condensed\", "
                                             "\"DejaVu Sans\", sans-serif";

// The design's "Tahoma" of the message window's buttons, and its stand-ins.
inline constexpr char ButtonFontFamilies[] = "\"Tahoma\", \"Liberation Sans\", \"DejaVu Sans\", sans-serif";
