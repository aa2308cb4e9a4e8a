#include "content.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace sandbox {
namespace {

// splitmix64 over a counter: each 8-byte word of a generated file depends only on the seed key
// and its index, which gives random access at several GB/s.
std::uint64_t mix(std::uint64_t key, std::uint64_t index) {
  std::uint64_t z = key + (index + 1) * 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The words are stored little-endian whatever the host, so a seed gives the same bytes anywhere.
void storeLittleEndian(std::uint64_t word, unsigned char* out) {
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  std::memcpy(out, &word, 8);
}

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::string hexEncode(const unsigned char* data, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(count * 2, '0');
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

FileContent FileContent::fromText(std::string text) {
  FileContent content;
  content.size_ = text.size();
  content.isText_ = true;
  content.text_ = std::move(text);
  return content;
}

FileContent FileContent::generated(std::string_view seed, std::uint64_t size) {
  // The key is the start of the seed's SHA-256, so similar seeds still give unrelated bytes.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(seed.data(), seed.size(), digest, &length, EVP_sha256(), nullptr);
  FileContent content;
  content.size_ = size;
  for (int i = 0; i < 8; ++i) content.key_ = (content.key_ << 8) | digest[i];
  return content;
}

void FileContent::read(std::uint64_t offset, char* out, std::size_t count) const {
  if (isText_) {
    std::memcpy(out, text_.data() + offset, count);
    return;
  }
  auto* dest = reinterpret_cast<unsigned char*>(out);
  unsigned char word[8];
  // A leading part of a word, then whole words, then a trailing part.
  if (const std::size_t within = static_cast<std::size_t>(offset % 8); within != 0) {
    storeLittleEndian(mix(key_, offset / 8), word);
    const std::size_t take = std::min<std::size_t>(8 - within, count);
    std::memcpy(dest, word + within, take);
    dest += take;
    offset += take;
    count -= take;
  }
  const std::uint64_t first = offset / 8;
  const std::size_t words = count / 8;
  for (std::size_t i = 0; i < words; ++i) storeLittleEndian(mix(key_, first + i), dest + 8 * i);
  dest += 8 * words;
  offset += 8 * words;
  count -= 8 * words;
  if (count > 0) {
    storeLittleEndian(mix(key_, offset / 8), word);
    std::memcpy(dest, word, count);
  }
}

std::string FileContent::sha256Hex() const {
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("cannot start a SHA-256 digest");
  }
  if (isText_) {
    EVP_DigestUpdate(context.get(), text_.data(), text_.size());
  } else {
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t offset = 0; offset < size_;) {
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - offset));
      read(offset, buffer.data(), count);
      EVP_DigestUpdate(context.get(), buffer.data(), count);
      offset += count;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hexEncode(digest, length);
}

}  // namespace sandbox
