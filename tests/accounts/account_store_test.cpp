/*
 * Checks AccountStore against real files in a temporary home folder. Loading is tried on
 * compressed, bare, old-version, damaged and unreadable account files and on a legacy user file;
 * lookups, client user creation and saving follow. FaultyEnv wraps the host environment and fails
 * one chosen call (open, truncate, write, sync, rename or read). With it the tests show that a
 * failure leaves the file on disk as it was and unsaved changes still marked. A second store built
 * on the same folder shows what actually reached the disk.
 */
#include "accounts/account_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <ostream>

#include "account_bytes.h"
#include "platform/home_files.h"
#include "testing/faulty_env.h"
#include "testing/temp_dir.h"

namespace rk::accounts {
namespace {

using platform::testing::FaultyEnv;
using testing::Bytes;

// TempDir reads and writes strings, so these convert between its text and the codec's Bytes.
std::string text_of(const Bytes& b) { return {b.begin(), b.end()}; }

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Builds an account file from an image: the magic, then the image compressed with
// CompressLevel::max, keeping only the first `keep` compressed bytes. A small `keep` makes a
// stream cut short; the SIZE_MAX default keeps it all.
Bytes with_magic(const Bytes& image, std::size_t keep = SIZE_MAX) {
    Bytes file{0x44, 0x33, 0x11, 0x22};
    const wire::CodecResult packed = wire::compress(image, wire::CompressLevel::max);
    file.insert(
        file.end(), packed.bytes.begin(),
        packed.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(keep, packed.bytes.size())));
    return file;
}

// The second name is exactly 15 bytes and forbidden, so longer names that cut down to it can be
// tested.
AccountImage sample_image() {
    AccountImage image;
    image.settings.port = 3000;
    image.settings.system_password = "root";
    image.accounts = {{"Alice", "a-pass", false}, {"abcdefghijklmno", "fifteen", true}};
    return image;
}

class AccountStoreTest : public ::testing::Test {
protected:
    // Paths inside the temporary folder; cfg() is the account file's own path.
    std::string at(std::string_view name) const { return dir_.path(std::string(name)); }
    std::string cfg() const { return at(platform::kAccountFileName); }
    void write(std::string_view name, const Bytes& bytes) const {
        dir_.write_file(std::string(name), text_of(bytes));
    }
    Bytes read(std::string_view name) const { return bytes_of(dir_.read_file(std::string(name))); }
    bool exists(std::string_view name) const { return std::filesystem::exists(at(name)); }

    // The image a saved file holds, checked to be in the compressed form.
    AccountImage saved_image() const {
        const Bytes file = read(platform::kAccountFileName);
        EXPECT_GE(file.size(), 4u);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + std::min<std::size_t>(4, file.size())),
                  (Bytes{0x44, 0x33, 0x11, 0x22}))
            << "saved without the magic";
        const DecodedImage decoded = decode_account_file(file);
        EXPECT_EQ(decoded.status, DecodeStatus::ok) << decoded.problem;
        return decoded.image;
    }

    void write_sample() const {
        write(platform::kAccountFileName, encode_account_file(sample_image()).bytes);
    }

    // Each call builds a new store over the host environment on the same folder; it holds nothing
    // until load().
    AccountStore fresh_store() { return AccountStore(platform::Env::host(), dir_.path()); }

    platform::testing::TempDir dir_;
};

// With no file present, load() reports fresh. save() then writes the magic and a compressed image
// that inflates, within kMaxImageBytes, to exactly the 1024-byte empty image.
TEST_F(AccountStoreTest, EmptyStoreSavesMagicAndA1024ByteImage) {
    AccountStore store = fresh_store();
    const LoadReport report = store.load();
    EXPECT_EQ(report.status, LoadStatus::fresh) << report.message;
    ASSERT_TRUE(store.save().ok());

    const Bytes file = read(platform::kAccountFileName);
    ASSERT_GE(file.size(), 4u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0x44, 0x33, 0x11, 0x22}));
    const wire::CodecResult image = wire::decompress(std::span(file).subspan(4), kMaxImageBytes);
    ASSERT_TRUE(image.ok()) << image.error;
    ASSERT_EQ(image.bytes.size(), 1024u);
    EXPECT_EQ(image.bytes, encode_account_image({}));
}

// Each setter marks the store modified. create_client_user saves the whole store, so modified() is
// clear after it and a fresh store reads every setting back. The 18-byte system password returns
// as its first 15 bytes, and set_serve_client_ini(true) stores kServeClientIniOn.
TEST_F(AccountStoreTest, SavedStoreReadsBackInAFreshStore) {
    AccountStore store = fresh_store();
    store.load();
    store.set_port(4444);
    store.set_system_password("0123456789abcdefgh");
    store.set_bandwidth(64);
    store.set_allow_new_users(false);
    store.set_serve_client_ini(true);
    store.set_default_space(100);
    EXPECT_TRUE(store.modified());
    ASSERT_EQ(store.create_client_user("Bob", "pw").outcome, CreateOutcome::created);
    ASSERT_EQ(store.create_client_user("\xC4rger", "x y").outcome, CreateOutcome::created);
    EXPECT_FALSE(store.modified()) << "creating saved everything";

    AccountStore again = fresh_store();
    const LoadReport report = again.load();
    ASSERT_EQ(report.status, LoadStatus::loaded) << report.message;
    EXPECT_EQ(again.settings(), store.settings());
    EXPECT_EQ(again.settings().system_password, "0123456789abcde");
    EXPECT_TRUE(again.settings().serves_client_ini());
    EXPECT_EQ(again.settings().serve_client_ini, kServeClientIniOn);
    const std::vector<Account> expected{{"Bob", "pw", false}, {"\xC4rger", "x y", false}};
    EXPECT_EQ(std::vector<Account>(again.accounts().begin(), again.accounts().end()), expected);
    EXPECT_FALSE(again.modified());
    EXPECT_FALSE(again.convert_pending());
}

// A serve_client_ini value the store does not know counts as not serving, yet is written back
// unchanged by a save.
TEST_F(AccountStoreTest, UnknownServeClientIniValueSurvivesASave) {
    AccountImage image = sample_image();
    image.settings.serve_client_ini = 0x11538998;
    write(platform::kAccountFileName, encode_account_file(image).bytes);
    AccountStore store = fresh_store();
    ASSERT_EQ(store.load().status, LoadStatus::loaded);
    EXPECT_FALSE(store.settings().serves_client_ini());
    ASSERT_TRUE(store.save().ok());
    EXPECT_EQ(saved_image(), image);
}

// A bare image loads like the compressed form; saved_image() checks that the next save writes it
// compressed.
TEST_F(AccountStoreTest, UncompressedFileLoadsAndTheNextSaveCompresses) {
    write(platform::kAccountFileName, encode_account_image(sample_image()));
    AccountStore store = fresh_store();
    const LoadReport report = store.load();
    ASSERT_EQ(report.status, LoadStatus::loaded) << report.message;
    EXPECT_EQ(store.settings(), sample_image().settings);
    EXPECT_EQ(store.accounts().size(), 2u);
    ASSERT_TRUE(store.save().ok());
    EXPECT_EQ(saved_image(), sample_image());
}

// An old version yields no accounts and default settings without being marked modified. Its bytes
// are copied to rkServer.cfg.old, and no damaged copy is made. A later save writes an empty image
// and leaves the .old copy as it was.
TEST_F(AccountStoreTest, OldVersionLoadsNothingAndIsKeptAsideBeforeTheNextSave) {
    Bytes old = encode_account_image(sample_image());
    testing::put_u32(old, 0, 0x00010034);
    write(platform::kAccountFileName, old);

    AccountStore store = fresh_store();
    const LoadReport report = store.load();
    EXPECT_EQ(report.status, LoadStatus::old_version);
    EXPECT_FALSE(report.message.empty());
    EXPECT_TRUE(store.accounts().empty());
    EXPECT_EQ(store.settings(), Settings{});
    EXPECT_FALSE(store.modified());
    EXPECT_EQ(read("rkServer.cfg.old"), old) << "accounts we cannot read are kept, not destroyed";
    EXPECT_FALSE(exists("rkServer.cfg.damaged")) << "an old file is not damage";

    ASSERT_TRUE(store.save().ok());
    EXPECT_EQ(saved_image(), AccountImage{});
    EXPECT_EQ(read("rkServer.cfg.old"), old);
}

struct DamageCase {
    const char* what;
    Bytes file;
};

// The empty image with the record size at 4 and the count at 32 overwritten, followed by
// `records_bytes` filler bytes that may be fewer than the header claims.
Bytes header_with(std::uint32_t record_size, std::uint32_t count, std::size_t records_bytes) {
    Bytes image = encode_account_image({});
    testing::put_u32(image, 4, record_size);
    testing::put_u32(image, 32, count);
    image.resize(image.size() + records_bytes, 'r');
    return image;
}

std::vector<DamageCase> damage_cases() {
    // The damage cases are a full image cut to 100 bytes and an image one byte over
    // kMaxImageBytes.
    const Bytes good = encode_account_image(sample_image());
    Bytes short_bare = good;
    short_bare.resize(100);
    Bytes past_cap = encode_account_image({});
    past_cap.resize(kMaxImageBytes + 1, 0);
    // "records past the end" claims three 34-byte records over 68 bytes. "record size 0 with
    // users" claims one record of no size. The two all-ones fields claim far more than the bytes
    // present. The last two exceed kMaxImageBytes compressed and bare.
    return {
        {"empty file", {}},
        {"three bytes", {0x44, 0x33, 0x11}},
        {"magic only", {0x44, 0x33, 0x11, 0x22}},
        {"magic then no zlib stream", bytes_of("\x44\x33\x11\x22not a zlib stream at all")},
        {"zlib stream cut short", with_magic(good, 20)},
        {"bare image shorter than its header", short_bare},
        {"text instead of an image", bytes_of("port=1202\nusers=3\n")},
        {"records past the end", with_magic(header_with(34, 3, 2 * 34))},
        {"record size 0 with users", with_magic(header_with(0, 1, 34))},
        {"count no bytes can hold", with_magic(header_with(34, 0xFFFFFFFF, 34))},
        {"record size no bytes can hold", with_magic(header_with(0xFFFFFFFF, 2, 64))},
        {"stream inflating past any account file", with_magic(past_cap)},
        {"bare image past any account file", past_cap},
    };
}

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

class DamagedAccountFile : public AccountStoreTest,
                           public ::testing::WithParamInterface<DamageCase> {};

// A damaged file is moved to rkServer.cfg.damaged, leaving no account file, and the store starts
// empty with new users turned off. new_users_hold() gives a reason naming the copy. The store is
// marked modified so the next save writes the closed setting, and that save leaves the damaged
// copy alone.
TEST_P(DamagedAccountFile, IsSetAsideAndTheStoreStartsEmpty) {
    write(platform::kAccountFileName, GetParam().file);
    AccountStore store = fresh_store();
    const LoadReport report = store.load();
    EXPECT_EQ(report.status, LoadStatus::damaged) << report.message;
    EXPECT_NE(report.message.find("rkServer.cfg.damaged"), std::string::npos) << report.message;
    EXPECT_TRUE(store.accounts().empty());
    // The home's folders belonged to the accounts that are gone: no
    // newcomer may pick their names until an operator has looked.
    Settings closed;
    // Default settings except for allow_new_users.
    closed.allow_new_users = false;
    EXPECT_EQ(store.settings(), closed);
    EXPECT_NE(store.new_users_hold().find("rkServer.cfg.damaged"), std::string::npos)
        << store.new_users_hold();
    EXPECT_TRUE(store.modified()) << "so that the next save keeps creation off";
    EXPECT_FALSE(exists(platform::kAccountFileName));
    EXPECT_EQ(read("rkServer.cfg.damaged"), GetParam().file);

    ASSERT_TRUE(store.save().ok()) << "the damaged copy is aside, saving is safe";
    EXPECT_EQ(saved_image(), (AccountImage{closed, {}}));
    EXPECT_EQ(read("rkServer.cfg.damaged"), GetParam().file);
}

// The same name rule as elsewhere: every character that is not a letter or digit becomes '_'.
INSTANTIATE_TEST_SUITE_P(Kinds, DamagedAccountFile, ::testing::ValuesIn(damage_cases()),
                         [](const auto& info) {
                             std::string name;
                             for (const char c : std::string_view(info.param.what)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// With rkServer.cfg.damaged and rkServer.cfg.damaged-2 already present, the new copy goes to
// rkServer.cfg.damaged-3 and neither earlier copy is touched.
TEST_F(AccountStoreTest, DamagedFileNeverOverwritesAnEarlierCopy) {
    write("rkServer.cfg.damaged", bytes_of("first"));
    write("rkServer.cfg.damaged-2", bytes_of("second"));
    write(platform::kAccountFileName, bytes_of("third"));
    AccountStore store = fresh_store();
    EXPECT_EQ(store.load().status, LoadStatus::damaged);
    EXPECT_EQ(read("rkServer.cfg.damaged"), bytes_of("first"));
    EXPECT_EQ(read("rkServer.cfg.damaged-2"), bytes_of("second"));
    EXPECT_EQ(read("rkServer.cfg.damaged-3"), bytes_of("third"));
    EXPECT_FALSE(exists(platform::kAccountFileName));
}

// The first rename fails once, so the damaged file cannot be moved aside. From then on save() and
// create_client_user both fail, even after set_port made the store modified, and the file still
// reads "garbage".
TEST_F(AccountStoreTest, DamagedFileThatCannotBeSetAsideIsNeverOverwritten) {
    write(platform::kAccountFileName, bytes_of("garbage"));
    FaultyEnv faulty(platform::Env::host());
    faulty.fail_at(1, EACCES, FaultyEnv::Mode::once, FaultyEnv::kRename);
    AccountStore store(faulty, dir_.path());
    const LoadReport report = store.load();
    EXPECT_EQ(faulty.failures(), 1u);
    EXPECT_EQ(report.status, LoadStatus::damaged);
    EXPECT_TRUE(store.accounts().empty());

    store.set_port(1);
    EXPECT_FALSE(store.save().ok());
    EXPECT_EQ(store.create_client_user("Bob", "pw").outcome, CreateOutcome::save_failed);
    EXPECT_EQ(read(platform::kAccountFileName), bytes_of("garbage"));
}

// A failed read gives status unreadable, not damaged. Nothing is moved aside, save() refuses, new
// users are closed with a reason in new_users_hold(), and setting allow_new_users clears that
// reason.
TEST_F(AccountStoreTest, UnreadableFileIsNeverOverwritten) {
    write_sample();
    const Bytes before = read(platform::kAccountFileName);
    FaultyEnv faulty(platform::Env::host());
    faulty.fail_at(1, EIO, FaultyEnv::Mode::once, FaultyEnv::kRead);
    AccountStore store(faulty, dir_.path());
    const LoadReport report = store.load();
    EXPECT_EQ(faulty.failures(), 1u);
    EXPECT_EQ(report.status, LoadStatus::unreadable);
    EXPECT_TRUE(store.accounts().empty());

    EXPECT_FALSE(store.save().ok());
    EXPECT_EQ(read(platform::kAccountFileName), before);
    EXPECT_FALSE(exists("rkServer.cfg.damaged")) << "a read error is not damage";
    EXPECT_FALSE(store.settings().allow_new_users) << "its accounts are unknown as well";
    EXPECT_FALSE(store.new_users_hold().empty());
    store.set_allow_new_users(true);
    EXPECT_TRUE(store.new_users_hold().empty()) << "the operator has decided";
}

// Two 256-byte legacy records without a header, names at 0 and 256 and passwords at 128 and 384.
Bytes legacy_two_users() {
    Bytes file(512, 0);
    testing::put(file, 0, {3, 'A', 'n', 'n'});
    testing::put(file, 128, {2, 'a', '1'});
    testing::put(file, 256, {3, 'B', 'e', 'n'});
    testing::put(file, 384, {2, 'b', '2'});
    return file;
}

class LegacyImport : public AccountStoreTest, public ::testing::WithParamInterface<const char*> {};

// The legacy user file is found under any letter case. Its users are imported with new users
// allowed and convert_pending() set, while the store stays unmodified, no account file is written
// and the legacy file keeps its bytes.
TEST_P(LegacyImport, ReadsUserInfoInAnyCaseAndWritesNothing) {
    write(GetParam(), legacy_two_users());
    AccountStore store = fresh_store();
    const LoadReport report = store.load();
    ASSERT_EQ(report.status, LoadStatus::imported_legacy) << report.message;
    const std::vector<Account> expected{{"Ann", "a1", false}, {"Ben", "b2", false}};
    EXPECT_EQ(std::vector<Account>(store.accounts().begin(), store.accounts().end()), expected);
    EXPECT_TRUE(store.settings().allow_new_users);
    EXPECT_TRUE(store.convert_pending());
    EXPECT_FALSE(store.modified());
    EXPECT_FALSE(exists(platform::kAccountFileName));
    EXPECT_EQ(read(GetParam()), legacy_two_users());
}

INSTANTIATE_TEST_SUITE_P(Names, LegacyImport,
                         ::testing::Values("UserInfo.dat", "USERINFO.DAT", "userinfo.Dat"));

// With the legacy header present, its zero flag at byte 8 turns new users off.
TEST_F(AccountStoreTest, LegacyFileWithMagicSetsAllowNewUsers) {
    Bytes file(1024, 0);
    testing::put(file, 0, {0xCD, 0xAB, 0x10, 0x10});
    const Bytes users = legacy_two_users();
    file.insert(file.end(), users.begin(), users.end());
    write("UserInfo.dat", file);
    AccountStore store = fresh_store();
    ASSERT_EQ(store.load().status, LoadStatus::imported_legacy);
    EXPECT_FALSE(store.settings().allow_new_users);
    EXPECT_EQ(store.accounts().size(), 2u);
}

// When an account file exists, the legacy file is not imported and convert_pending() stays false.
TEST_F(AccountStoreTest, LegacyFileIsIgnoredBesideAnAccountFile) {
    write_sample();
    write("UserInfo.dat", legacy_two_users());
    AccountStore store = fresh_store();
    EXPECT_EQ(store.load().status, LoadStatus::loaded);
    EXPECT_FALSE(store.convert_pending());
    EXPECT_EQ(store.accounts().size(), 2u);
    EXPECT_EQ(store.accounts()[0].name, "Alice");
}

// A folder with the legacy file's name is not imported, so the store starts fresh.
TEST_F(AccountStoreTest, LegacyFolderOfThatNameIsNoUserFile) {
    dir_.make_dir("userinfo.dat");
    AccountStore store = fresh_store();
    EXPECT_EQ(store.load().status, LoadStatus::fresh);
    EXPECT_FALSE(store.convert_pending());
}

// nullopt means the lookup finds no account.
struct LookupCase {
    std::string name;
    std::string password;  // unused by find_user
    std::optional<std::size_t> by_name;
    std::optional<std::size_t> by_name_and_password;
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << testing::printable(c.name) << " / " << testing::printable(c.password);
}

class Lookup : public AccountStoreTest, public ::testing::WithParamInterface<LookupCase> {};

// find_user folds ASCII case and returns the first match: "bob" finds Bob at 0. find_user_pass
// matches the name byte for byte and the password exactly: "bob"/"other" finds 1, while
// "BOB"/"Secret" finds nothing.
TEST_P(Lookup, FoldsOnlyAsciiCaseAndOnlyForTheName) {
    AccountImage image;
    image.accounts = {{"Bob", "Secret", true}, {"bob", "other", false}, {"\xE4ve", "x", false}};
    write(platform::kAccountFileName, encode_account_file(image).bytes);
    AccountStore store = fresh_store();
    ASSERT_EQ(store.load().status, LoadStatus::loaded);
    EXPECT_EQ(store.find_user(GetParam().name), GetParam().by_name);
    EXPECT_EQ(store.find_user_pass(GetParam().name, GetParam().password),
              GetParam().by_name_and_password);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Lookup,
    ::testing::Values(
        // The forbidden mark on Bob does not hide him: the caller judges it.
        LookupCase{"Bob", "Secret", 0, 0}, LookupCase{"bob", "other", 0, 1},
        LookupCase{"BOB", "Secret", 0, std::nullopt}, LookupCase{"bOb", "other", 0, std::nullopt},
        LookupCase{"Bob", "secret", 0, std::nullopt}, LookupCase{"bob", "Secret", 0, std::nullopt},
        LookupCase{"Bo", "Secret", std::nullopt, std::nullopt},
        LookupCase{"Bobb", "Secret", std::nullopt, std::nullopt},
        LookupCase{"", "", std::nullopt, std::nullopt},
        // Only a-z fold: a code-page letter matches itself and nothing else.
        LookupCase{"\xE4VE", "x", 2, std::nullopt},
        LookupCase{"\xC4ve", "x", std::nullopt, std::nullopt}, LookupCase{"\xE4ve", "x", 2, 2}));

// Names that differ only in ASCII letter case pair up with the first of
// them, each later one once; code-page letters are never folded.
TEST_F(AccountStoreTest, CaseTwinsPairEachLaterNameWithTheFirst) {
    // bob, BOB and Bob pair the later two with the first; Alice and alice pair as well. The two
    // names that differ only in a code-page letter do not pair. The pairs come in the order of
    // their later name.
    AccountImage image;
    image.accounts = {{"bob", "", false},    {"Alice", "", false}, {"BOB", "", false},
                      {"alice", "", true},   {"Bob", "", false},   {"carol", "", false},
                      {"\xE4ve", "", false}, {"\xC4ve", "", false}};
    write(platform::kAccountFileName, encode_account_file(image).bytes);
    AccountStore store = fresh_store();
    ASSERT_EQ(store.load().status, LoadStatus::loaded);
    EXPECT_EQ(store.case_twins(),
              (std::vector<CaseTwin>{{"bob", "BOB"}, {"Alice", "alice"}, {"bob", "Bob"}}));

    // Once bob is renamed, BOB is the first of that name and pairs with Bob; removing alice leaves
    // only that pair.
    ASSERT_EQ(store.rename(std::size_t{0}, "robert"), EditOutcome::done);
    EXPECT_EQ(store.case_twins(), (std::vector<CaseTwin>{{"Alice", "alice"}, {"BOB", "Bob"}}))
        << "the next of the name takes the folder";
    ASSERT_TRUE(store.remove("alice"));
    EXPECT_EQ(store.case_twins(), (std::vector<CaseTwin>{{"BOB", "Bob"}}));
}

// A length byte past the field's room is reported with the record it is in,
// for the file and for an imported user file alike.
TEST_F(AccountStoreTest, LoadReportsTheFieldsThatHadToBeCut) {
    // Sets the second record's password length byte to 40. The field holds 15, so the password
    // reads as "fifteen" plus the 8 zero bytes after it, and the cut is reported as record 1
    // claiming 40.
    Bytes image = encode_account_image(sample_image());
    image[1024 + 34 + 16] = 40;  // the second account's password
    write(platform::kAccountFileName, image);
    AccountStore store = fresh_store();
    const LoadReport report = store.load();
    ASSERT_EQ(report.status, LoadStatus::loaded);
    EXPECT_EQ(report.cut_fields, (std::vector<CutField>{{CutField::Kind::password, 1, 40}}));
    EXPECT_EQ(store.accounts()[1].password, "fifteen" + std::string(8, '\0'));

    // With the account file gone, the next load on the same store imports the legacy file, and its
    // 20-byte name in record 1 is reported the same way.
    std::filesystem::remove(cfg());
    std::string legacy = testing::legacy_user_record("Ann", "a1") +
                         testing::legacy_user_record(std::string(20, 'n'), "b2");
    write(platform::kLegacyUsersFileName, bytes_of(legacy));
    const LoadReport imported = store.load();
    ASSERT_EQ(imported.status, LoadStatus::imported_legacy);
    EXPECT_EQ(imported.cut_fields, (std::vector<CutField>{{CutField::Kind::name, 1, 20}}));
}

// create_client_user stores the 16-byte password as its first 15 bytes, in memory and on disk.
// After that, only those 15 bytes match, and find_user with a 16-byte name is not cut to find
// anything.
TEST_F(AccountStoreTest, PasswordIsStoredCutAndALongerOneNeverMatches) {
    AccountStore store = fresh_store();
    store.load();
    ASSERT_EQ(store.create_client_user("carol", "0123456789abcdef").outcome,
              CreateOutcome::created);
    AccountStore again = fresh_store();
    ASSERT_EQ(again.load().status, LoadStatus::loaded);
    for (const AccountStore* s : {&store, &again}) {
        EXPECT_EQ(s->accounts()[0].password, "0123456789abcde");
        EXPECT_EQ(s->find_user_pass("carol", "0123456789abcde"), 0u);
        EXPECT_EQ(s->find_user_pass("carol", "0123456789abcdef"), std::nullopt);
        EXPECT_EQ(s->find_user("carol12345678901"), std::nullopt);
    }
}

struct CreateCase {
    std::string name;
    CreateOutcome outcome;
};

void PrintTo(const CreateCase& c, std::ostream* os) { *os << testing::printable(c.name); }

class CreateClientUser : public AccountStoreTest,
                         public ::testing::WithParamInterface<CreateCase> {};

// stored_form gives the name as the store would keep it; the reread store looks the new account up
// by that form. Success or refusal, modified() stays false, since creation saves at once and a
// refusal writes nothing.
TEST_P(CreateClientUser, ChecksTheStoredNameAndPersistsOnlyWhatItCreates) {
    write_sample();
    const Bytes before = read(platform::kAccountFileName);
    AccountStore store = fresh_store();
    ASSERT_EQ(store.load().status, LoadStatus::loaded);
    const std::string_view stored = stored_form(GetParam().name);

    const CreateResult result = store.create_client_user(GetParam().name, "new-pass");
    EXPECT_EQ(result.outcome, GetParam().outcome) << result.status.to_string();
    EXPECT_FALSE(store.modified());
    if (GetParam().outcome != CreateOutcome::created) {
        EXPECT_EQ(store.accounts().size(), 2u);
        EXPECT_EQ(read(platform::kAccountFileName), before) << "a refusal writes nothing";
        return;
    }
    ASSERT_EQ(store.accounts().size(), 3u);
    AccountStore again = fresh_store();
    ASSERT_EQ(again.load().status, LoadStatus::loaded);
    const std::optional<std::size_t> found = again.find_user_pass(stored, "new-pass");
    ASSERT_TRUE(found) << "the new account is on disk";
    EXPECT_EQ(*found, 2u) << "appended after the others";
    EXPECT_FALSE(again.accounts()[2].forbidden);
}

// Refused as invalid: empty, dot names, separators, a drive colon, NUL, control bytes, DEL, and
// the program's own file names in any letter case, including .tmp and numbered .damaged copies.
// "rkServer.cfgs" is allowed. Names over 15 bytes are judged by their first 15, so
// "ABCDEFGHIJKLMNOxyz" is taken while "0123456789abcdefgh" is created.
INSTANTIATE_TEST_SUITE_P(
    Names, CreateClientUser,
    ::testing::Values(CreateCase{"", CreateOutcome::invalid_name},
                      CreateCase{".", CreateOutcome::invalid_name},
                      CreateCase{"..", CreateOutcome::invalid_name},
                      CreateCase{"a/b", CreateOutcome::invalid_name},
                      CreateCase{"/", CreateOutcome::invalid_name},
                      CreateCase{"a\\b", CreateOutcome::invalid_name},
                      CreateCase{"c:", CreateOutcome::invalid_name},
                      CreateCase{std::string("a\0b", 3), CreateOutcome::invalid_name},
                      CreateCase{"tab\there", CreateOutcome::invalid_name},
                      CreateCase{"del\x7F", CreateOutcome::invalid_name},
                      CreateCase{"rkServer.cfg", CreateOutcome::invalid_name},
                      CreateCase{"RKSERVER.CFG", CreateOutcome::invalid_name},
                      CreateCase{"userinfo.dat", CreateOutcome::invalid_name},
                      CreateCase{"RkClient.Ini", CreateOutcome::invalid_name},
                      CreateCase{"rkserver.lock", CreateOutcome::invalid_name},
                      CreateCase{"RKSERVER.SOCK", CreateOutcome::invalid_name},
                      CreateCase{"rkServer.cfg.tmp", CreateOutcome::invalid_name},
                      CreateCase{"rkserver.cfg.damaged-12", CreateOutcome::invalid_name},
                      CreateCase{"ALICE", CreateOutcome::name_taken},
                      CreateCase{"alice", CreateOutcome::name_taken},
                      // Cut to 15 bytes it is the existing "abcdefghijklmno".
                      CreateCase{"abcdefghijklmnoP", CreateOutcome::name_taken},
                      CreateCase{"ABCDEFGHIJKLMNOxyz", CreateOutcome::name_taken},
                      CreateCase{"Dave", CreateOutcome::created},
                      CreateCase{"rkServer.cfgs", CreateOutcome::created},
                      CreateCase{"\xC4lice", CreateOutcome::created},
                      CreateCase{"0123456789abcdefgh", CreateOutcome::created}));

TEST_F(AccountStoreTest, CreateThatCannotBeSavedLeavesNoAccount) {
    write_sample();
    const Bytes before = read(platform::kAccountFileName);
    FaultyEnv faulty(platform::Env::host());
    AccountStore store(faulty, dir_.path());
    ASSERT_EQ(store.load().status, LoadStatus::loaded);

    // The write fails once with ENOSPC, so the account is not kept in memory and the file keeps
    // its old bytes.
    faulty.fail_at(1, ENOSPC, FaultyEnv::Mode::once, FaultyEnv::kWrite);
    const CreateResult result = store.create_client_user("Dave", "pw");
    EXPECT_EQ(faulty.failures(), 1u);
    EXPECT_EQ(result.outcome, CreateOutcome::save_failed);
    EXPECT_FALSE(result.status.ok());
    EXPECT_EQ(store.find_user("Dave"), std::nullopt);
    EXPECT_EQ(store.accounts().size(), 2u);
    EXPECT_FALSE(store.modified()) << "nothing else had changed";
    EXPECT_EQ(read(platform::kAccountFileName), before);

    // With a port change pending, a failed create leaves the store modified; once faults are
    // cleared, the create saves both the port and Dave.
    store.set_port(7);
    faulty.fail_at(1, ENOSPC, FaultyEnv::Mode::once, FaultyEnv::kWrite);
    EXPECT_EQ(store.create_client_user("Dave", "pw").outcome, CreateOutcome::save_failed);
    EXPECT_TRUE(store.modified()) << "the port change is still unsaved";

    faulty.clear_faults();
    EXPECT_EQ(store.create_client_user("Dave", "pw").outcome, CreateOutcome::created);
    EXPECT_EQ(saved_image().accounts.size(), 3u);
}

struct SaveFault {
    const char* what;
    FaultyEnv::Kind kind;
    int error;
};

void PrintTo(const SaveFault& c, std::ostream* os) { *os << c.what; }

class FailedSave : public AccountStoreTest, public ::testing::WithParamInterface<SaveFault> {};

// Each save step is failed once in turn: open, truncate, write, sync and rename. The old file
// stays whole, the change stays in memory and marked, and rkServer.cfg.tmp is gone. A retry then
// saves.
TEST_P(FailedSave, LeavesTheOldFileWholeAndTheStoreModified) {
    write_sample();
    const Bytes before = read(platform::kAccountFileName);
    FaultyEnv faulty(platform::Env::host());
    AccountStore store(faulty, dir_.path());
    ASSERT_EQ(store.load().status, LoadStatus::loaded);
    store.set_port(999);

    faulty.fail_at(1, GetParam().error, FaultyEnv::Mode::once, GetParam().kind);
    const SaveResult saved = store.save();
    ASSERT_EQ(faulty.failures(), 1u) << "the fault was never reached";
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(read(platform::kAccountFileName), before);
    EXPECT_TRUE(store.modified());
    EXPECT_EQ(store.settings().port, 999);
    EXPECT_FALSE(exists("rkServer.cfg.tmp")) << "the temporary file is cleaned up";

    faulty.clear_faults();
    ASSERT_TRUE(store.save().ok());
    EXPECT_FALSE(store.modified());
    EXPECT_EQ(saved_image().settings.port, 999);
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedSave,
                         ::testing::Values(SaveFault{"open", FaultyEnv::kOpen, EACCES},
                                           SaveFault{"truncate", FaultyEnv::kTruncate, EIO},
                                           SaveFault{"write", FaultyEnv::kWrite, ENOSPC},
                                           SaveFault{"sync", FaultyEnv::kSync, EIO},
                                           SaveFault{"rename", FaultyEnv::kRename, EXDEV}),
                         [](const auto& info) { return std::string(info.param.what); });

// A leftover rkServer.cfg.tmp with mode 0644 does not pass its mode on: the saved file has mode
// 0600 and the temporary is removed.
TEST_F(AccountStoreTest, SavedFileIsOwnerOnlyEvenOverAStaleTemporary) {
    write("rkServer.cfg.tmp", bytes_of("left by a crash"));
    ASSERT_EQ(::chmod(at("rkServer.cfg.tmp").c_str(), 0644), 0);
    AccountStore store = fresh_store();
    store.load();
    ASSERT_TRUE(store.save().ok());
    struct stat st {};
    ASSERT_EQ(::stat(cfg().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(exists("rkServer.cfg.tmp"));
}

// A save written on another thread: what changed while it was written is
// still unsaved, and what was written counts as saved.
TEST_F(AccountStoreTest, SaveInStepsKeepsChangesMadeWhileItWasWritten) {
    write_sample();
    AccountStore store = fresh_store();
    ASSERT_EQ(store.load().status, LoadStatus::loaded);
    // prepare_save takes the bytes to write; the bandwidth change made afterwards is not in them.
    // finish_save marks saved only what those bytes held, so modified() stays set.
    store.set_port(4000);
    const PendingSave first = store.prepare_save();
    store.set_bandwidth(50);
    const SaveResult written = write_account_file(platform::Env::host(), first);
    ASSERT_TRUE(written.ok()) << written.status.to_string();
    store.finish_save(first, written);
    EXPECT_TRUE(store.modified()) << "the bandwidth came after the bytes were taken";
    EXPECT_EQ(saved_image().settings.port, 4000);
    EXPECT_EQ(saved_image().settings.bandwidth, 0);

    // After a second save brings the file up to date, finishing the older save again does not
    // change the modified flag.
    const PendingSave second = store.prepare_save();
    store.finish_save(second, write_account_file(platform::Env::host(), second));
    EXPECT_FALSE(store.modified());
    store.finish_save(first, written);
    EXPECT_FALSE(store.modified()) << "an older write's result changes nothing";
}

// A client's account whose save failed goes, unless the operator changed it
// meanwhile; the others keep their stamps.
TEST_F(AccountStoreTest, TakeBackRemovesOnlyTheUnchangedNewAccount) {
    write_sample();
    AccountStore store = fresh_store();
    ASSERT_EQ(store.load().status, LoadStatus::loaded);
    const AccountStamp alice = store.stamps()[0];

    // The new account gets an id different from alice's. take_back removes it while its stamp is
    // unchanged, leaving alice's stamp still current.
    const CreateResult dave = store.add_client_user("Dave", "pw");
    ASSERT_EQ(dave.outcome, CreateOutcome::created);
    EXPECT_NE(dave.account.id, alice.id);
    store.take_back(dave.account);
    EXPECT_EQ(store.find_user("Dave"), std::nullopt);
    EXPECT_FALSE(store.modified()) << "nothing else had changed";
    EXPECT_EQ(store.find_unchanged(alice), std::optional<std::size_t>(0));

    const CreateResult erin = store.add_client_user("Erin", "pw");
    // The operator's password change gives Erin a new stamp, so take_back keeps the account and
    // the stamp from creation no longer matches.
    ASSERT_EQ(store.set_password(std::string_view("Erin"), "operator's"), EditOutcome::done);
    store.take_back(erin.account);
    EXPECT_TRUE(store.find_user("Erin")) << "changed meanwhile: kept";
    EXPECT_EQ(store.find_unchanged(erin.account), std::nullopt) << "its old stamp is stale";
}

}  // namespace
}  // namespace rk::accounts
