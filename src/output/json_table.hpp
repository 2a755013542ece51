// A table as one JSON document, written as the frames come so that memory stays flat:
//   {"quelda_version", "speech_file", "sample_rate_hz", "source_rate_hz", "channels",
//    "conditions": {"Sample Freq": {"value": 10000, "unit": "Hz"}, ...},
//    "columns": [...], "frames": [[...], ...]}
// with an empty cell as null. A run cut short closes the document all the same, with a last
// member "error" holding the message, so that it stays valid JSON; one that ends before its
// head (a condition error) is {"quelda_version", "frames": [], "error"}.
// Strings: '"', '\' and the control characters are escaped; valid UTF-8 is written as it is,
// and each byte that is not part of a valid UTF-8 sequence becomes U+FFFD.
#pragma once

#include "output/table_format.hpp"

#include <string>
#include <string_view>

namespace quelda {

class json_table final : public table_format {
  public:
    void write_head(std::FILE* out, const run_description& run,
                    std::span<const std::string> columns) override;
    // "[cells]", an empty cell as null.
    std::size_t make_row(std::span<const table_cell> cells, char* out,
                         std::size_t capacity) const override;
    void write_made_row(std::FILE* out, std::string_view row) override;
    void write_extended_row(std::FILE* out, std::string_view made,
                            std::span<const table_cell> more) override;
    void write_end(std::FILE* out) override;
    void write_abandoned_end(std::FILE* out, const std::string& message) override;
    void write_failed_start(std::FILE* out, std::span<const std::string> columns,
                            const std::string& message) override;

  private:
    bool first_row_ = true;
};

// text as a JSON string, with its quotes.
std::string json_quoted(std::string_view text);
void write_json_string(std::FILE* out, std::string_view text);

} // namespace quelda
