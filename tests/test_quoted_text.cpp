// Fields of delimited text, quoted only when they hold what would end them; Praat's texts,
// always quoted.
#include "output/quoted_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quelda {
namespace {

// A comma and a tab are each tried both as the separator and as plain content, because the same
// character needs quotes in one format and none in the other.
TEST(quoted_text, a_field_is_quoted_only_when_it_holds_its_separator_a_quote_or_a_line_end) {
    struct case_ {
        const char* name;
        std::string field;
        char separator;
        std::string written;
    };
    const case_ cases[] = {
        {"plain", "a b", ',', "a b"},
        {"empty", "", ',', ""},
        {"a comma in CSV", "a,b", ',', "\"a,b\""},
        {"a comma in TSV", "a,b", '\t', "a,b"},
        {"a tab in TSV", "a\tb", '\t', "\"a\tb\""},
        {"a tab in CSV", "a\tb", ',', "a\tb"},
        {"quotes, doubled", "say \"hi\"", ',', "\"say \"\"hi\"\"\""},
        {"a line feed", "a\nb", '\t', "\"a\nb\""},
        {"a carriage return", "a\rb", ',', "\"a\rb\""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(field_text(c.field, c.separator), c.written);
    }
}

TEST(quoted_text, a_quoted_text_is_always_in_quotes) {
    std::string out = "text = ";
    // append_quoted adds to what out already holds. The empty text still gives a pair of quotes,
    // and a"b gives "a""b" with its inner quote doubled, so the two run together behind the
    // prefix.
    append_quoted(out, "");
    append_quoted(out, "a\"b");
    EXPECT_EQ(out, "text = \"\"\"a\"\"b\"");
}

} // namespace
} // namespace quelda
