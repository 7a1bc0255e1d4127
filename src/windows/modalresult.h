#pragma once

// The result codes a modal window of the program ends with; they keep the values of the Windows dialog
// results so stored habits (6 means Yes) stay true across the program.
namespace ModalResult {
inline constexpr int None = 0;
inline constexpr int Ok = 1;
inline constexpr int Cancel = 2;
inline constexpr int Abort = 3;
inline constexpr int Retry = 4;
inline constexpr int Yes = 6;
inline constexpr int No = 7;
} // namespace ModalResult
