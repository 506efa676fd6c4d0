// The control identifiers of the Win32 window, by which its controls are found.
#pragma once

namespace app::win32 {

inline constexpr int IdLabel1 = 101;
inline constexpr int IdBevel1 = 102;
inline constexpr int IdLabel2 = 103;
inline constexpr int IdEdit1 = 104;
inline constexpr int IdComboBox2 = 105;
inline constexpr int IdEdit2 = 106;
inline constexpr int IdProgressBar1 = 107;
inline constexpr int IdBitBtn2 = 108;  // Cancel
inline constexpr int IdBitBtn3 = 109;  // Close
inline constexpr int IdBitBtn1 = 110;  // Write
// Timer1's timer identifier on the window.
inline constexpr int IdTimer1 = 1;

}  // namespace app::win32
