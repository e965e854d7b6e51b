/*
 * Checks the byte codec of the account file. encode_account_image and decode_account_image handle
 * the bare image; encode_account_file and decode_account_file handle the form with four magic
 * bytes and a compressed image; decode_legacy_users reads the older user file. Golden images
 * spelled out byte by byte fix the layout: a 1024-byte header, then one record per account, each
 * as long as the record size the header gives. Further cases cover the version check, records
 * longer or shorter than the usual 34 bytes, and length bytes claiming more than a 15-byte text
 * field holds, each of which is cut and reported in cut_fields.
 */
#include "accounts/account_file.h"

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <ostream>

#include "account_bytes.h"

namespace rk::accounts {
namespace {

using testing::Bytes;
using testing::put;

// The image of a store nobody has touched, spelled out byte by byte.
Bytes empty_golden() {
    // The header is 1024 bytes, and every byte not set below is zero.
    Bytes b(1024, 0);
    put(b, 0, {0x17, 0x00, 0x02, 0x00});  // version
    // 34 bytes per record: a 16-byte name field at 0, a 16-byte password field at 16 and a 2-byte
    // mark at 32, as image_with_record_size lays them out.
    put(b, 4, {34, 0, 0, 0});             // record size
    put(b, 8, {0xB2, 0x04});              // port 1202
    // Byte 36 is allow_new_users, so a default Settings allows new users.
    put(b, 36, {1});                      // new users allowed
    return b;
}

TEST(AccountImageBytes, EmptyStoreMatchesGolden) {
    EXPECT_EQ(encode_account_image({}), empty_golden());
}

// Traced into bytes: the port 0x1234 goes little-endian at 8. The system password is a length byte
// followed by its text at 10, bandwidth 500 is 0x01F4 at 26, and the account count 1 sits at 32.
// Byte 36 is allow_new_users, the four bytes after it are serve_client_ini, and default_space -1
// is the four 0xFF bytes at 41.
TEST(AccountImageBytes, SettingsAndOneUserMatchGolden) {
    AccountImage image;
    image.settings = {.port = 0x1234,
                      .system_password = "Sys",
                      .bandwidth = 500,
                      .allow_new_users = false,
                      .serve_client_ini = kServeClientIniOn,
                      .default_space = -1};
    image.accounts.push_back({"Bob", "pw", true});

    Bytes expected = empty_golden();
    put(expected, 8, {0x34, 0x12});
    put(expected, 10, {3, 'S', 'y', 's'});
    put(expected, 26, {0xF4, 0x01});
    put(expected, 32, {1, 0, 0, 0});
    put(expected, 36, {0, 0x99, 0x89, 0x53, 0x11, 0xFF, 0xFF, 0xFF, 0xFF});
    // One account adds one 34-byte record after the header.
    expected.resize(1024 + 34, 0);
    put(expected, 1024, {3, 'B', 'o', 'b'});
    put(expected, 1040, {2, 'p', 'w'});
    // The forbidden mark is written as two 0xFF bytes at offset 32 of the record.
    put(expected, 1056, {0xFF, 0xFF});
    EXPECT_EQ(encode_account_image(image), expected);
}

// Overlong text keeps its first 15 bytes, and the length byte written is 15, so the field never
// claims more than it holds.
TEST(AccountImageBytes, OverlongTextIsStoredAsItsFirst15Bytes) {
    AccountImage image;
    image.settings.system_password = "0123456789abcdefXYZ";
    image.accounts.push_back({"ABCDEFGHIJKLMNOP", "0123456789abcdef", false});
    const Bytes bytes = encode_account_image(image);
    const DecodedImage back = decode_account_image(bytes);
    ASSERT_EQ(back.status, DecodeStatus::ok) << back.problem;
    EXPECT_EQ(back.image.settings.system_password, "0123456789abcde");
    EXPECT_EQ(back.image.accounts.at(0).name, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(back.image.accounts.at(0).password, "0123456789abcde");
    EXPECT_EQ(bytes[1024], 15);
}

// The file is the four magic bytes followed by the image compressed with CompressLevel::max. The
// comparison holds because compressing the same image again gives the same bytes.
TEST(AccountFileBytes, FileIsMagicThenTheImageAtLevel9) {
    AccountImage image;
    image.accounts.push_back({"Bob", "pw", false});
    const wire::CodecResult file = encode_account_file(image);
    ASSERT_TRUE(file.ok()) << file.error;
    ASSERT_GE(file.bytes.size(), 4u);
    EXPECT_EQ(Bytes(file.bytes.begin(), file.bytes.begin() + 4), (Bytes{0x44, 0x33, 0x11, 0x22}));
    const wire::CodecResult level9 =
        wire::compress(encode_account_image(image), wire::CompressLevel::max);
    EXPECT_EQ(Bytes(file.bytes.begin() + 4, file.bytes.end()), level9.bytes);
}

// Code-page bytes, spaces, an empty name and a control byte all survive a round trip.
// serve_client_ini 5 is kept as read even though serves_client_ini() reports false for it.
TEST(AccountFileBytes, RoundTripKeepsEveryFieldAndCodePageBytes) {
    AccountImage image;
    image.settings = {.port = 65535,
                      .system_password = "\x80\xFF op",
                      .bandwidth = 1,
                      .allow_new_users = false,
                      .serve_client_ini = 5,  // not "on", and kept as read
                      .default_space = 2048};
    image.accounts = {{"\xC4rger", "pass word", false}, {"x", "", true}, {"", "\x01", false}};
    const wire::CodecResult file = encode_account_file(image);
    ASSERT_TRUE(file.ok());
    const DecodedImage back = decode_account_file(file.bytes);
    ASSERT_EQ(back.status, DecodeStatus::ok) << back.problem;
    EXPECT_EQ(back.image, image);
    EXPECT_FALSE(back.image.settings.serves_client_ini());
}

// decode_account_file also accepts a bare image without the magic, and both forms yield the same
// image.
TEST(AccountFileBytes, BareImageReadsLikeTheCompressedFile) {
    AccountImage image;
    image.settings.port = 4000;
    image.accounts.push_back({"Bob", "pw", false});
    const DecodedImage bare = decode_account_file(encode_account_image(image));
    const DecodedImage packed = decode_account_file(encode_account_file(image).bytes);
    ASSERT_EQ(bare.status, DecodeStatus::ok) << bare.problem;
    EXPECT_EQ(bare.image, packed.image);
    EXPECT_EQ(bare.image, image);
}

struct VersionCase {
    std::uint32_t version;
    DecodeStatus status;
};

// Lets gtest show each parameter by its version in hex.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << std::hex << "0x" << c.version; }

class AccountImageVersion : public ::testing::TestWithParam<VersionCase> {};

// The version at offset 0 is overwritten in an otherwise valid image. A readable version gives the
// whole image back, and an old one gives an empty image.
TEST_P(AccountImageVersion, OnlyReadableVersionsGiveAccounts) {
    AccountImage image;
    image.settings.port = 9;
    image.accounts.push_back({"Bob", "pw", false});
    Bytes bytes = encode_account_image(image);
    testing::put_u32(bytes, 0, GetParam().version);

    const DecodedImage decoded = decode_account_image(bytes);
    EXPECT_EQ(decoded.status, GetParam().status) << decoded.problem;
    if (GetParam().status == DecodeStatus::ok) {
        EXPECT_EQ(decoded.image, image);
    } else {
        EXPECT_EQ(decoded.image, AccountImage{}) << "nothing is read from an old file";
    }
}

// 0x00010034 is the highest version refused here and 0x00010035 the lowest accepted.
INSTANTIATE_TEST_SUITE_P(Versions, AccountImageVersion,
                         ::testing::Values(VersionCase{0x00010034, DecodeStatus::old_version},
                                           VersionCase{0x00000000, DecodeStatus::old_version},
                                           // Compared signed: the top bit makes it older.
                                           VersionCase{0x80000000, DecodeStatus::old_version},
                                           VersionCase{0x00010035, DecodeStatus::ok},
                                           VersionCase{0x00020017, DecodeStatus::ok},
                                           VersionCase{0x00030000, DecodeStatus::ok}));

// Four bytes are enough to be judged old: the version is decided before the image is required to
// hold a full header.
TEST(AccountImageBytes, OldVersionNeedsNoHeader) {
    const Bytes bytes{0x34, 0x00, 0x01, 0x00};
    EXPECT_EQ(decode_account_image(bytes).status, DecodeStatus::old_version);
}

// Two records of `size` bytes each, the first `size` bytes of the usual
// layout followed by 0xEE filler.
Bytes image_with_record_size(std::uint32_t size) {
    Bytes b = empty_golden();
    testing::put_u32(b, 4, size);
    testing::put_u32(b, 32, 2);
    // For each record, the name, password and mark bytes, placed at offsets 0, 16 and 32 of a
    // 34-byte record.
    const std::initializer_list<std::initializer_list<std::uint8_t>> fields[] = {
        {{3, 'B', 'o', 'b'}, {7, 's', 'e', 'c', 'r', 'e', 't', '!'}, {0x01, 0x00}},
        {{3, 'E', 'v', 'e'}, {2, 'p', 'w'}, {0x00, 0x00}}};
    for (const auto& record : fields) {
        Bytes full(34, 0);
        std::size_t offsets[] = {0, 16, 32};
        std::size_t i = 0;
        for (const auto& field : record) put(full, offsets[i++], field);
        // resize cuts the record to `size` bytes or pads it with 0xEE, so the fields sit at the
        // usual offsets either way.
        full.resize(size, 0xEE);
        b.insert(b.end(), full.begin(), full.end());
    }
    return b;
}

// With 40-byte records the 6 filler bytes of each are skipped, and Eve is read from 1064. Bob's
// mark 0x01 counts as forbidden.
TEST(AccountImageBytes, LargerRecordsSkipTheirTail) {
    const DecodedImage decoded = decode_account_image(image_with_record_size(40));
    ASSERT_EQ(decoded.status, DecodeStatus::ok) << decoded.problem;
    const std::vector<Account> expected{{"Bob", "secret!", true}, {"Eve", "pw", false}};
    EXPECT_EQ(decoded.image.accounts, expected);
}

TEST(AccountImageBytes, SmallerRecordsLeaveMissingBytesZero) {
    // Each record keeps its first 20 bytes, so Eve's name and her two password bytes are all
    // present and she reads whole.
    const DecodedImage decoded = decode_account_image(image_with_record_size(20));
    ASSERT_EQ(decoded.status, DecodeStatus::ok) << decoded.problem;
    // 20 bytes hold the name and the password's length byte and first three
    // bytes; the rest of the password reads as zero bytes, the mark as 0.
    const std::vector<Account> expected{{"Bob", std::string("sec\0\0\0\0", 7), false},
                                        {"Eve", "pw", false}};
    EXPECT_EQ(decoded.image.accounts, expected);
}

// The first record claims more than its fields hold, the second fills them
// exactly; only the cut ones are noted, each with its record and the length
// it claimed.
TEST(AccountImageBytes, LengthByteBeyondTheFieldIsCutTo15AndNoted) {
    Bytes b = empty_golden();
    testing::put_u32(b, 32, 2);
    // The system password claims 200 bytes but its field holds 15, so it reads as the 15 'p' bytes
    // in 11 to 25.
    b[10] = 200;
    for (std::size_t i = 11; i < 26; ++i) b[i] = 'p';
    // Two records filled with 'n', so any byte read from them, marks included, is 'n'.
    b.resize(1024 + 2 * 34, 'n');
    // The first record claims 200 for its name and 16 for its password, both past the field, while
    // the second claims exactly 15 for each. Only the first record's fields are expected in
    // cut_fields, each as kind, record index and claimed length; the system password is noted with
    // index 0.
    b[1024] = 200;
    b[1040] = 16;
    b[1024 + 34] = 15;
    b[1040 + 34] = 15;
    const DecodedImage decoded = decode_account_image(b);
    ASSERT_EQ(decoded.status, DecodeStatus::ok) << decoded.problem;
    EXPECT_EQ(decoded.image.settings.system_password, std::string(15, 'p'));
    ASSERT_EQ(decoded.image.accounts.size(), 2u);
    EXPECT_EQ(decoded.image.accounts[0].name, std::string(15, 'n'));
    EXPECT_EQ(decoded.image.accounts[0].password, std::string(15, 'n'));
    EXPECT_TRUE(decoded.image.accounts[0].forbidden) << "any nonzero mark forbids";
    EXPECT_EQ(decoded.image.accounts[1].name, std::string(15, 'n'));
    using Kind = CutField::Kind;
    const std::vector<CutField> expected = {
        {Kind::system_password, 0, 200}, {Kind::name, 0, 200}, {Kind::password, 0, 16}};
    EXPECT_EQ(decoded.cut_fields, expected);
}

// A record size of 0 is accepted when the count at 32 is 0, as in the golden image.
TEST(AccountImageBytes, RecordSizeZeroWithoutUsersIsFine) {
    Bytes b = empty_golden();
    testing::put_u32(b, 4, 0);
    EXPECT_EQ(decode_account_image(b).status, DecodeStatus::ok);
}

struct LegacyCase {
    const char* what;
    Bytes file;
    std::vector<Account> accounts;
    bool allow_new_users;
};

// A legacy record is 256 bytes: the name's length byte at 0 with its text from 1, and the
// password's length byte at 128 with its text from 129.
Bytes legacy_record(std::string_view name, std::string_view password) {
    Bytes r(256, 0);
    r[0] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), r.begin() + 1);
    r[128] = static_cast<std::uint8_t>(password.size());
    std::copy(password.begin(), password.end(), r.begin() + 129);
    return r;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes first_bytes(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

// A legacy header is 1024 bytes, with magic at 0 and the new-user flag at byte 8; the records
// follow it.
Bytes legacy_header(std::uint8_t allow) {
    Bytes h(1024, 0);
    put(h, 0, {0xCD, 0xAB, 0x10, 0x10});
    h[8] = allow;
    return h;
}

void PrintTo(const LegacyCase& c, std::ostream* os) { *os << c.what; }

class LegacyUsersTable : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyUsersTable, Decodes) {
    const LegacyUsers users = decode_legacy_users(GetParam().file);
    EXPECT_EQ(users.accounts, GetParam().accounts);
    EXPECT_EQ(users.allow_new_users, GetParam().allow_new_users);
}

// Traced expectations: without a header new users are allowed, and any nonzero flag byte also
// allows them. A trailing 255-byte piece is shorter than a record and is dropped. A header cut to
// 9 bytes still holds the flag byte 0 and yields no accounts. An empty file yields no accounts
// with new users allowed.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LegacyUsersTable,
    ::testing::Values(LegacyCase{"two records without magic",
                                 concat({legacy_record("Ann", "a1"), legacy_record("Ben", "b2")}),
                                 {{"Ann", "a1", false}, {"Ben", "b2", false}},
                                 true},
                      LegacyCase{"magic, new users refused",
                                 concat({legacy_header(0), legacy_record("Ann", "a1")}),
                                 {{"Ann", "a1", false}},
                                 false},
                      LegacyCase{"magic, new users allowed",
                                 concat({legacy_header(7), legacy_record("Ann", "a1")}),
                                 {{"Ann", "a1", false}},
                                 true},
                      LegacyCase{"partial last record ignored",
                                 concat({legacy_record("Ann", "a1"), Bytes(255, 3)}),
                                 {{"Ann", "a1", false}},
                                 true},
                      LegacyCase{"header cut short", first_bytes(legacy_header(0), 9), {}, false},
                      LegacyCase{"long texts cut to 15 bytes",
                                 legacy_record(std::string(100, 'n'), std::string(127, 'p')),
                                 {{std::string(15, 'n'), std::string(15, 'p'), false}},
                                 true},
                      LegacyCase{"empty file", {}, {}, true}),
    [](const auto& info) {
        // gtest parameter names may hold only letters, digits and underscores, so every other
        // character of the description becomes '_'.
        std::string name;
        for (const char c : std::string_view(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// A second record filled with 'z' claims 255 for its name and 200 for its password. Both read as
// 15 'z' bytes and are noted against record 1, while the valid first record is not noted.
TEST(LegacyUsers, LengthBytePastTheFieldIsCutAndNoted) {
    Bytes r = legacy_record("", "");
    std::fill(r.begin(), r.end(), 'z');
    r[0] = 255;
    r[128] = 200;
    const Bytes file = concat({legacy_record("Ann", "a1"), r});
    const LegacyUsers users = decode_legacy_users(file);
    ASSERT_EQ(users.accounts.size(), 2u);
    EXPECT_EQ(users.accounts[1].name, std::string(15, 'z'));
    EXPECT_EQ(users.accounts[1].password, std::string(15, 'z'));
    const std::vector<CutField> expected = {{CutField::Kind::name, 1, 255},
                                            {CutField::Kind::password, 1, 200}};
    EXPECT_EQ(users.cut_fields, expected);
}

}  // namespace
}  // namespace rk::accounts
