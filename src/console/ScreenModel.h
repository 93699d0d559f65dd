// The 80 x 25 text screen as the system sees it: cells of character and colours, the cursor,
// the current colours and the cursor visibility. Both consoles own one; the terminal console
// renders it, the virtual console lets tests read it.
#pragma once
#include <cstdint>
#include <string>

struct Cell {
  uint8_t ch = ' ';
  uint8_t fg = 7;
  uint8_t bg = 0;
  bool operator==(const Cell&) const = default;
};

class ScreenModel {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;

  ScreenModel() { Clear(); }

  // Every cell becomes a blank in the current colours; the cursor goes home.
  void Clear();
  // Prints one byte at the cursor. Printing into column 80 moves the cursor to column 1 of the
  // next row at once, as the PC's text output does; on row 25 the cursor waits behind the last
  // column instead, so that the bottom-right cell can be written without scrolling the screen,
  // and the next byte or line end scrolls.
  void Put(uint8_t ch);
  // Ends the line: column 1 of the next row, scrolling up when ended on row 25.
  void NewLine();
  void Locate(int row, int col);

  const Cell& At(int row, int col) const { return cells_[row - 1][col - 1]; }
  Cell& At(int row, int col) { return cells_[row - 1][col - 1]; }
  // Characters of one row, 80 bytes.
  std::string RowText(int row) const;

  int Row() const { return row_; }
  // Column of the cursor, 1 to 80 (a cursor waiting behind column 80 reads as 80).
  int Col() const { return col_ > kCols ? kCols : col_; }
  bool WrapPending() const { return col_ > kCols; }

  int fg = 7;
  int bg = 0;
  bool cursorVisible = true;

 private:
  void Scroll();
  Cell cells_[kRows][kCols];
  int row_ = 1;
  int col_ = 1;  // kCols + 1 while a wrap is pending on the last row
};
