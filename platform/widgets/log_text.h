#pragma once
// The text of the activity log: append-only lines of UTF-8, held in large blocks that are
// filled and never moved, so that growing to millions of lines copies nothing and costs
// little more than the bytes of the lines plus eight bytes each.
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class TLogText {
public:
    qsizetype size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The UTF-8 bytes of line i (0 <= i < size()); valid until the object is destroyed.
    std::string_view line(qsizetype i) const;
    // Appends one line; the text must hold no line break.
    void append(QStringView text);
    // Length of line i in UTF-16 units (QString length), without decoding it.
    qsizetype utf16Length(qsizetype i) const;
    // Bytes of text held (without separators).
    std::size_t bytes() const { return bytes_; }

private:
    struct FreeBlock {
        void operator()(void* p) const;
    };
    using BlockPtr = std::unique_ptr<char[], FreeBlock>;
    struct TextBlock {
        BlockPtr data;
        std::size_t size = 0;
        std::size_t used = 0;
        bool ascii = true;      // every line in it is ASCII: one byte, one UTF-16 unit
    };
    static BlockPtr allocate(std::size_t size);
    char* reserve(std::size_t bytes);
    std::uint64_t& entry(qsizetype i) const;

    // A line never straddles two text blocks. Its entry: block index << 40 | offset there.
    std::vector<TextBlock> text_;
    std::vector<BlockPtr> entries_;
    qsizetype count_ = 0;
    std::size_t bytes_ = 0;
};
