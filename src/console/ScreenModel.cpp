// Screen model semantics: wrap, scroll, clear in the current background.
#include "console/ScreenModel.h"

#include <algorithm>

// Keeps a cursor counted from 1 over cells indexed from 0, and blanks cells in the current
// colours, so colours must be set before clearing or scrolling.
void ScreenModel::Clear() {
  for (auto& row : cells_)
    for (auto& c : row) c = Cell{' ', static_cast<uint8_t>(fg), static_cast<uint8_t>(bg)};
  row_ = 1;
  col_ = 1;
}

void ScreenModel::Scroll() {
  // Copying from the top down reads each row before it is overwritten.
  for (int r = 1; r < kRows; ++r)
    std::copy(std::begin(cells_[r]), std::end(cells_[r]), cells_[r - 1]);
  for (auto& c : cells_[kRows - 1])
    c = Cell{' ', static_cast<uint8_t>(fg), static_cast<uint8_t>(bg)};
}

void ScreenModel::NewLine() {
  col_ = 1;
  if (row_ == kRows)
    Scroll();
  else
    ++row_;
}

void ScreenModel::Put(uint8_t ch) {
  if (col_ > kCols) NewLine();
  cells_[row_ - 1][col_ - 1] = Cell{ch, static_cast<uint8_t>(fg), static_cast<uint8_t>(bg)};
  // After column 80, row 10 moves on to row 11, while row 25 keeps column 81 until the next byte
  // scrolls.
  if (++col_ > kCols && row_ < kRows) NewLine();
}

void ScreenModel::Locate(int row, int col) {
  row_ = std::clamp(row, 1, kRows);
  col_ = std::clamp(col, 1, kCols);
}

std::string ScreenModel::RowText(int row) const {
  std::string s(kCols, ' ');
  for (int c = 0; c < kCols; ++c) s[c] = static_cast<char>(cells_[row - 1][c].ch);
  return s;
}
