// The two 17 x 16 cell images of a digital line, drawn here rather than loaded:
// image 0 a grey tile with a white "0" (off), image 1 a white tile with a red frame
// and a red "1" (on).
#pragma once
#include <vector>

#include <QPixmap>

namespace win {

inline constexpr int kStateImageWidth = 17;
inline constexpr int kStateImageHeight = 16;

std::vector<QPixmap> StateImages();

} // namespace win
