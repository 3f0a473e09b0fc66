#pragma once

inline constexpr const char* AboutText = "Quenvar v2.00 beta 7\n\n";
inline constexpr const char* AboutCaption = "About Quenvar";

// Shows the about box and returns once the user has closed it.
void ShowAboutBox();
