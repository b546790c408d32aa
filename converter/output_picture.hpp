// SPDX-License-Identifier: GPL-3.0-or-later
// What one output file holds, computed once whichever way its colours were
// made (the picture's own, a table it keeps, a given palette, a reduction):
// the palette, the index rows and what each row byte is written as. Every
// output of a picture, a still one or each frame, is written from one.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/bitmap.hpp"
#include "base/result.hpp"
#include "converter/outcome.hpp"
#include "converter/recolour.hpp"
#include "format-cpp/writer.hpp"
#include "platform/file.hpp"

namespace converter {

class OutputPicture {
  public:
    // Rows that a sink holds, which must outlive this; bottom row first.
    OutputPicture(int width, int height, std::vector<base::Rgb> palette,
                  const format::IndexRows& rows, const format::IndexMap& map);
    // A picture whose colours were changed, held here.
    OutputPicture(Recoloured picture, int width, int height);
    ~OutputPicture();
    OutputPicture(OutputPicture&&) noexcept;
    OutputPicture& operator=(OutputPicture&&) noexcept;

    const std::vector<base::Rgb>& palette() const { return palette_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // The KPAL file, into sink; false when no KPAL file can hold it.
    [[nodiscard]] bool write(format::ByteSink& sink) const;

  private:
    class HeldRows;
    int width_ = 0;
    int height_ = 0;
    std::vector<base::Rgb> palette_;
    std::unique_ptr<HeldRows> held_;
    const format::IndexRows* rows_ = nullptr;
    format::IndexMap map_{};
};

// The outputs of one picture, written and then named all of them or none
// (one platform::OutputGroup): output i, from picture(i), to names[i]. A
// picture that cannot be made or written, or an output that cannot be named,
// leaves every earlier output as it was and no new one; the line names the
// output at fault. On success the result is written, with the palette and
// each file written. The one name "-" is standard output: the file is made
// whole in memory and then written there.
FileResult& write_outputs(FileResult& result, const std::string& input,
                          const std::vector<std::string>& names,
                          const std::function<base::Result<OutputPicture>(std::size_t)>& picture);

}  // namespace converter
