#pragma once
// The CTM output file (boxout.dat): per path a header, a line of column
// labels and a line of dashes, then fill rows for the levels above the first
// box, one row of results per box and fill rows below the last box. A fill row
// carries the atmosphere of its level and -9 ("model not run") elsewhere.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "quarvo/error.hpp"
#include "quarvo/runs/ctm_input.hpp"
#include "quarvo/state.hpp"

namespace quarvo {

// The output file, written through an 8192-byte buffer. A file that cannot be
// opened ("cannot open {path} for writing: {reason}"), a write that fails,
// and a flush or close that fails in close() ("cannot write {path}:
// {reason}") are errors naming the file; a file dropped without close() (a
// run ended by an error) is flushed and closed without a report.
class CtmOutputFile {
 public:
  // Creates or truncates the file.
  static Result<CtmOutputFile> create(const std::filesystem::path& path);

  CtmOutputFile(CtmOutputFile&& other) noexcept;
  CtmOutputFile& operator=(CtmOutputFile&& other) noexcept;
  CtmOutputFile(const CtmOutputFile&) = delete;
  CtmOutputFile& operator=(const CtmOutputFile&) = delete;
  ~CtmOutputFile();

  Status write(std::string_view text);
  // Flushes and closes the file; nothing more can be written.
  Status close();

 private:
  CtmOutputFile(std::FILE* file, std::unique_ptr<char[]> buffer, std::filesystem::path path)
      : file_(file), buffer_(std::move(buffer)), path_(std::move(path)) {}
  std::unexpected<Error> write_error(int code) const;

  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the stream's buffer, alive as long as the stream
  std::filesystem::path path_;
};

// The text box `box` adds to its path's block: the header and upper fill rows
// before it when `first`, its row, and the lower fill rows after it when `last`.
std::string ctm_box_row_text(const ModelState& s, std::size_t box, const CtmOutputSettings& settings, bool first,
                             bool last);

// Writes that text to the file.
Status write_box_row(CtmOutputFile& file, const ModelState& s, std::size_t box, const CtmOutputSettings& settings,
                     bool first, bool last);

}  // namespace quarvo
