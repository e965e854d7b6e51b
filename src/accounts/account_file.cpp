/*
 * Converts account settings and account records to a flat byte image and back, and wraps that
 * image in a compressed file. Encoding writes a fixed header of settings and then one fixed-size
 * record per account. encode_account_file compresses that image and puts a 4-byte magic in front
 * of it. Decoding runs the other way: decode_account_file strips the magic and inflates the rest,
 * or takes unmarked bytes as a bare image, and decode_account_image checks the size and version
 * before it reads the header and each record. Text fields whose length byte claims too much are
 * cut, and each cut is added to a list that the decode returns. decode_legacy_users reads the
 * older layout, which has 256-byte records of two wide text fields.
 */
#include "accounts/account_file.h"

#include <algorithm>
#include <array>

#include "wire/packet.h"

namespace rk::accounts {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Header offsets in the image.
constexpr std::size_t kVersionAt = 0;
// The writer's record size is stored here, and the decoder steps through records by this value
// rather than by kRecordSize, so records of another size can still be read.
constexpr std::size_t kRecordSizeAt = 4;
constexpr std::size_t kPortAt = 8;
// The system password fills bytes 10 to 25 (length byte plus 15 text bytes), which ends exactly
// where the bandwidth field begins.
constexpr std::size_t kSysPasswordAt = 10;
constexpr std::size_t kBandwidthAt = 26;
constexpr std::size_t kUserCountAt = 32;
// A single byte, unlike its neighbours. ServeClientIni then spans bytes 37 to 40 and default space
// spans 41 to 44. The rest of the header up to kHeaderSize stays zero.
constexpr std::size_t kAllowNewUsersAt = 36;
constexpr std::size_t kServeClientIniAt = 37;
constexpr std::size_t kDefaultSpaceAt = 41;

// Record offsets.
constexpr std::size_t kFieldSize = 16;
// Name in bytes 0 to 15, password in 16 to 31, forbidden flag in 32 and 33: together the 34 bytes
// of kRecordSize.
constexpr std::size_t kNameAt = 0;
constexpr std::size_t kPasswordAt = 16;
constexpr std::size_t kForbiddenAt = 32;
// Only written this way; the decoder counts any nonzero value as forbidden.
constexpr std::uint16_t kForbiddenMark = 0xFFFF;

// Each legacy record holds two 128-byte fields (name, then password), 256 bytes in all. The allow
// byte sits at offset 8 of the legacy header.
constexpr std::size_t kLegacyFieldSize = 128;
constexpr std::size_t kLegacyAllowAt = 8;

// Readers take offsets the caller has already checked against the size.
std::uint16_t u16_at(Bytes b, std::size_t at) {
    // Low byte first: bytes 0x34 0x12 give 0x1234.
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t u32_at(Bytes b, std::size_t at) { return wire::load_u32(b.data() + at); }

void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    wire::store_u32(out.data() + at, v);
}

// A length byte beyond the field's room is cut, never followed; the cut is
// noted in `cuts`, since the text kept is not what was meant.
std::string field_text(Bytes field, CutField where, std::vector<CutField>& cuts) {
    // Example: a length byte of 20 gives length 15 and records a cut with claimed 20. Legacy
    // fields are 128 bytes wide, but still no more than 15 bytes of text are read.
    const std::size_t length = std::min<std::size_t>(field[0], kFieldTextMax);
    if (field[0] > kFieldTextMax) {
        where.claimed = field[0];
        cuts.push_back(where);
    }
    // Text starts after the length byte and is copied byte for byte, with no check on its content.
    return {reinterpret_cast<const char*>(field.data()) + 1, length};
}

void put_field(std::vector<std::uint8_t>& out, std::size_t at, std::string_view text) {
    // Cutting to 15 bytes keeps the length byte plus text within the 16-byte field. Bytes after
    // the text keep the zeros of the freshly sized buffer.
    text = stored_form(text);
    out[at] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(at) + 1);
}

DecodedImage damaged(std::string problem) {
    DecodedImage result;
    result.status = DecodeStatus::damaged;
    result.problem = std::move(problem);
    return result;
}

Account decode_record(Bytes record, std::size_t index, std::vector<CutField>& cuts) {
    Account account;
    account.name =
        field_text(record.subspan(kNameAt, kFieldSize), {CutField::Kind::name, index, 0}, cuts);
    account.password = field_text(record.subspan(kPasswordAt, kFieldSize),
                                  {CutField::Kind::password, index, 0}, cuts);
    // Any nonzero value is taken as forbidden, not only kForbiddenMark.
    account.forbidden = u16_at(record, kForbiddenAt) != 0;
    return account;
}

}  // namespace

std::vector<std::uint8_t> encode_account_image(const AccountImage& image) {
    // Zero-filled, so unused header bytes and the tails of short fields are written as zero.
    std::vector<std::uint8_t> out(kHeaderSize + image.accounts.size() * kRecordSize, 0);
    const Settings& s = image.settings;
    put_u32(out, kVersionAt, kImageVersion);
    put_u32(out, kRecordSizeAt, kRecordSize);
    put_u16(out, kPortAt, s.port);
    put_field(out, kSysPasswordAt, s.system_password);
    put_u16(out, kBandwidthAt, s.bandwidth);
    put_u32(out, kUserCountAt, static_cast<std::uint32_t>(image.accounts.size()));
    out[kAllowNewUsersAt] = s.allow_new_users ? 1 : 0;
    // The raw value is written back, so a value this code does not interpret survives a round
    // trip.
    put_u32(out, kServeClientIniAt, s.serve_client_ini);
    put_u32(out, kDefaultSpaceAt, static_cast<std::uint32_t>(s.default_space));

    std::size_t at = kHeaderSize;
    for (const Account& account : image.accounts) {
        put_field(out, at + kNameAt, account.name);
        put_field(out, at + kPasswordAt, account.password);
        put_u16(out, at + kForbiddenAt, account.forbidden ? kForbiddenMark : 0);
        at += kRecordSize;
    }
    return out;
}

wire::CodecResult encode_account_file(const AccountImage& image) {
    const std::vector<std::uint8_t> plain = encode_account_image(image);
    wire::CodecResult packed = wire::compress(plain, wire::CompressLevel::max);
    if (!packed.ok()) return packed;
    // The file is the 4-byte magic followed by the compressed stream. The codec result is reused
    // so that its success status travels with the new bytes.
    std::vector<std::uint8_t> file(4, 0);
    put_u32(file, 0, kFileMagic);
    file.insert(file.end(), packed.bytes.begin(), packed.bytes.end());
    packed.bytes = std::move(file);
    return packed;
}

DecodedImage decode_account_file(std::span<const std::uint8_t> file) {
    // Input shorter than 4 bytes, or without the magic, is decoded as a bare uncompressed image.
    if (file.size() >= 4 && u32_at(file, 0) == kFileMagic) {
        // Inflation is capped at kMaxImageBytes, the same limit decode_account_image enforces.
        wire::CodecResult plain = wire::decompress(file.subspan(4), kMaxImageBytes);
        if (!plain.ok()) return damaged("the compressed image does not inflate: " + plain.error);
        return decode_account_image(plain.bytes);
    }
    return decode_account_image(file);
}

DecodedImage decode_account_image(std::span<const std::uint8_t> image) {
    if (image.size() > kMaxImageBytes) return damaged("the image is larger than any account file");
    if (image.size() < 4) return damaged("the file is too short to hold a version");

    DecodedImage result;
    // The version is read as signed, so a version word with its top bit set counts as too old. It
    // is checked before the header length, so a file of only 4 old-version bytes reports
    // old_version rather than damaged.
    if (static_cast<std::int32_t>(u32_at(image, kVersionAt)) < kOldestReadableVersion) {
        result.status = DecodeStatus::old_version;
        result.problem = "the file was written by a version too old to read";
        return result;
    }
    if (image.size() < kHeaderSize) return damaged("the image is shorter than its header");

    Settings& s = result.image.settings;
    s.port = u16_at(image, kPortAt);
    s.system_password = field_text(image.subspan(kSysPasswordAt, kFieldSize),
                                   {CutField::Kind::system_password, 0, 0}, result.cut_fields);
    s.bandwidth = u16_at(image, kBandwidthAt);
    s.allow_new_users = image[kAllowNewUsersAt] != 0;
    s.serve_client_ini = u32_at(image, kServeClientIniAt);
    s.default_space = static_cast<std::int32_t>(u32_at(image, kDefaultSpaceAt));

    // Widened to 64 bits so that the product checked below cannot wrap.
    const std::uint64_t record_size = u32_at(image, kRecordSizeAt);
    const std::uint64_t count = u32_at(image, kUserCountAt);
    // With no records, the record size is never looked at.
    if (count == 0) return result;
    if (record_size == 0) return damaged("the records have size 0");
    // Both factors are below 2^32, so the product cannot overflow; checking it
    // before reserving keeps a hostile count from sizing the allocation.
    if (count * record_size > image.size() - kHeaderSize) {
        return damaged("the records run past the end of the image");
    }

    result.image.accounts.reserve(static_cast<std::size_t>(count));
    // A record of another size is read through a zero-filled buffer of ours:
    // a shorter one leaves the missing fields empty, a longer one's tail is
    // skipped.
    const std::size_t kept =
        std::min<std::size_t>(static_cast<std::size_t>(record_size), kRecordSize);
    // One buffer reused for every record.
    std::array<std::uint8_t, kRecordSize> record{};
    for (std::uint64_t i = 0; i < count; ++i) {
        // Example: record size 40 and i = 2 give at = 1024 + 80 = 1104. Only 34 bytes are copied
        // and the other 6 are skipped. With record size 20, the password field gets bytes 16 to 19
        // and then zeros, and the forbidden flag reads 0.
        const std::size_t at = kHeaderSize + static_cast<std::size_t>(i * record_size);
        // Without this refill, a short record would keep the previous record's trailing bytes.
        record.fill(0);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), kept, record.begin());
        result.image.accounts.push_back(
            decode_record(record, static_cast<std::size_t>(i), result.cut_fields));
    }
    return result;
}

LegacyUsers decode_legacy_users(std::span<const std::uint8_t> file) {
    LegacyUsers users;
    std::size_t at = 0;
    // Only a file that starts with the legacy magic has a header. Its records then start at
    // kHeaderSize; otherwise they start at byte 0.
    if (file.size() >= 4 && u32_at(file, 0) == kLegacyMagic) {
        if (file.size() > kLegacyAllowAt) users.allow_new_users = file[kLegacyAllowAt] != 0;
        at = kHeaderSize;
    }
    // An incomplete last record is ignored: it is what a write cut short
    // leaves, and half a name or password is no account.
    for (; at < file.size() && file.size() - at >= kLegacyRecordSize; at += kLegacyRecordSize) {
        const Bytes record = file.subspan(at, kLegacyRecordSize);
        // The account's position in the output list, which is also the record's position among the
        // complete records.
        const std::size_t index = users.accounts.size();
        Account account;
        account.name = field_text(record.subspan(0, kLegacyFieldSize),
                                  {CutField::Kind::name, index, 0}, users.cut_fields);
        account.password = field_text(record.subspan(kLegacyFieldSize, kLegacyFieldSize),
                                      {CutField::Kind::password, index, 0}, users.cut_fields);
        users.accounts.push_back(std::move(account));
    }
    return users;
}

}  // namespace rk::accounts
