#include "platform/widgets/log_text.h"

#include <QStringEncoder>

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// One huge page: where the system offers them, a million lines cost a few dozen page faults
// instead of tens of thousands.
constexpr std::size_t kBlockBytes = std::size_t(2) << 20;
constexpr std::size_t kEntriesPerBlock = kBlockBytes / sizeof(std::uint64_t);
constexpr int kOffsetBits = 40;
constexpr std::uint64_t kOffsetMask = (std::uint64_t(1) << kOffsetBits) - 1;

} // namespace

void TLogText::FreeBlock::operator()(void* p) const
{
    std::free(p);
}

TLogText::BlockPtr TLogText::allocate(std::size_t size)
{
    size = (size + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
    // Left uninitialised on purpose: memory becomes resident only as lines fill it.
    void* p = std::aligned_alloc(kBlockBytes, size);
    if (!p)
        throw std::bad_alloc();
    madvise(p, size, MADV_HUGEPAGE);   // a hint; refused where huge pages are off
    return BlockPtr(static_cast<char*>(p));
}

std::uint64_t& TLogText::entry(qsizetype i) const
{
    const auto index = static_cast<std::size_t>(i);
    auto* block = reinterpret_cast<std::uint64_t*>(entries_[index / kEntriesPerBlock].get());
    return block[index % kEntriesPerBlock];
}

std::string_view TLogText::line(qsizetype i) const
{
    const std::uint64_t e = entry(i);
    const std::uint64_t block = e >> kOffsetBits;
    const std::uint64_t start = e & kOffsetMask;
    std::uint64_t end = text_[block].used;
    if (i + 1 < count_) {
        const std::uint64_t next = entry(i + 1);
        if ((next >> kOffsetBits) == block)
            end = next & kOffsetMask;
    }
    return {text_[block].data.get() + start, static_cast<std::size_t>(end - start)};
}

qsizetype TLogText::utf16Length(qsizetype i) const
{
    const std::string_view bytes = line(i);
    if (text_[entry(i) >> kOffsetBits].ascii)
        return static_cast<qsizetype>(bytes.size());
    // One unit per UTF-8 lead byte, two for the 4-byte sequences beyond the BMP.
    qsizetype units = 0;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80)
            units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

// Room for a new line of at most `bytes` bytes, with its entry written.
char* TLogText::reserve(std::size_t bytes)
{
    if (text_.empty() || text_.back().size - text_.back().used < bytes) {
        const std::size_t size = std::max(kBlockBytes, bytes);
        text_.push_back({allocate(size), (size + kBlockBytes - 1) / kBlockBytes * kBlockBytes, 0});
    }
    if (static_cast<std::size_t>(count_) == entries_.size() * kEntriesPerBlock)
        entries_.push_back(allocate(kBlockBytes));
    TextBlock& b = text_.back();
    entry(count_) = (static_cast<std::uint64_t>(text_.size() - 1) << kOffsetBits) | b.used;
    return b.data.get() + b.used;
}

void TLogText::append(QStringView text)
{
    const qsizetype n = text.size();
    const char16_t* in = text.utf16();
    // Most log lines are ASCII: copy them byte for byte and leave the rest to the encoder.
    qsizetype ascii = 0;
    while (ascii < n && in[ascii] < 0x80)
        ++ascii;
    std::size_t written = 0;
    if (ascii == n) {
        char* out = reserve(static_cast<std::size_t>(n));
        for (qsizetype i = 0; i < n; ++i)
            out[i] = static_cast<char>(in[i]);
        written = static_cast<std::size_t>(n);
    } else {
        const QStringView rest = text.mid(ascii);
        QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
        char* out = reserve(static_cast<std::size_t>(ascii + encoder.requiredSpace(rest.size())));
        for (qsizetype i = 0; i < ascii; ++i)
            out[i] = static_cast<char>(in[i]);
        char* end = encoder.appendToBuffer(out + ascii, rest);
        written = static_cast<std::size_t>(end - out);
        text_.back().ascii = false;
    }
    text_.back().used += written;
    bytes_ += written;
    ++count_;
}
