// The synthetic disc in every container reads through the disc record as from the ISO (game
// ID, executable, file table, file bytes); boot refuses NFS, Wii images and other games with
// its own texts, the reader's line first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "runtime/boot.h"
#include "runtime/disc.h"
#include "tests/runtime/disc_dvd_support.h"
#include "tests/runtime/disc_reader_check.h"
#include "tests/runtime/disc_reader_writer.h"
#include "tests/runtime/in_child.h"

namespace {

using testsupport::LogCapture;

// Writes one synthetic disc image to a temporary folder as an ISO and in several containers, then
// checks that openDisc and boot treat those files alike. The fixture builds the image and its
// files once per suite and shares them through static pointers. The record test opens the files
// directly and compares them with the ISO and with the source bytes. The boot tests call boot()
// inside inChild, with hooks and a log capture of their own for each run, and judge the run by its
// return value, the hooks and the logged text.
std::string testModule() {
    const char* b = std::getenv("GRIDFALL_BUILD_DIR");
    return std::string(b ? b : ".") + "/testing/gridfall_game.so";
}


// argv holds pointers into the strings of args, so args must stay unchanged until run returns. The
// closing null entry is not counted: argc is 3 while argv has 4 entries.
bool boot(const std::string& disc, LaunchHooks& hooks) {
    std::vector<std::string> args = {"gridfall", "--disc", disc};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return boot::run(int(args.size()), argv.data(), &hooks);
}

struct Form {
    std::string name;
    std::string path;
};

// The synthetic disc as ISO and in every container.
class Containers : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. dir_ and forms_ must exist before add is
    // called, and the ISO must be added first because DiscRecordReadsAsFromTheIso takes
    // forms_->front() as its reference.
    static void SetUpTestSuite() {
        dir_ = new disc_test::TempDir;
        image_ = new std::vector<uint8_t>(synth::buildImage());
        forms_ = new std::vector<Form>;
        const disc_test::Image image{*image_, {}};
        auto add = [](const std::string& name, const std::vector<uint8_t>& bytes) {
            forms_->push_back({name, dir_->file(name)});
            EXPECT_TRUE(disc_test::writeFile(forms_->back().path, bytes)) << name;
        };
        add("synth.iso", *image_);
        add("synth.ciso", disc_test::writeCiso(*image_, 0x8000));
        add("synth.gcz", disc_test::writeGcz(*image_, 0x8000));
        // The options start with the RVZ flag, the method and the chunk size. The WIA files use 2
        // MiB chunks, while the RVZ files also cover 32 KiB and 128 KiB.
        add("synth_bzip2.wia", disc_test::serializeWia(disc_test::encodeWia(image, {false, disc_test::kBzip2, 0x200000})));
        add("synth_purge.wia", disc_test::serializeWia(disc_test::encodeWia(image, {false, disc_test::kPurge, 0x200000})));
        add("synth_zstd.rvz", disc_test::serializeWia(disc_test::encodeWia(image, {true, disc_test::kZstd, 0x8000})));
        add("synth_none.rvz", disc_test::serializeWia(disc_test::encodeWia(image, {true, disc_test::kNone, 0x20000})));
    }
    static void TearDownTestSuite() {
        delete forms_;
        delete image_;
        delete dir_;
    }

    static disc_test::TempDir* dir_;
    static std::vector<uint8_t>* image_;
    static std::vector<Form>* forms_;
};

disc_test::TempDir* Containers::dir_ = nullptr;
std::vector<uint8_t>* Containers::image_ = nullptr;
std::vector<Form>* Containers::forms_ = nullptr;

// The ISO's record is the reference for offsets, sizes and paths, but the contents are compared
// with the generated bytes. The ISO is also one of the forms, so its own reads are checked as
// well.
TEST_F(Containers, DiscRecordReadsAsFromTheIso) {
    Disc iso;
    ASSERT_TRUE(openDisc(iso, forms_->front().path.c_str()));
    const std::vector<uint8_t> dol = synth::buildDol();
    for (const Form& f : *forms_) {
        SCOPED_TRACE(f.name);
        // Created before openDisc and anew for each form, so the file-count line looked for at the
        // end can't come from an earlier form.
        LogCapture log;
        Disc d;
        ASSERT_TRUE(openDisc(d, f.path.c_str())) << log.text();
        EXPECT_EQ(d.gameId, iso.gameId);
        EXPECT_EQ(d.dolOffset, iso.dolOffset);
        EXPECT_EQ(d.fstOffset, iso.fstOffset);
        EXPECT_EQ(d.fstSize, iso.fstSize);
        // Must be fatal: the loop below indexes both lists with the same i.
        ASSERT_EQ(d.files.size(), iso.files.size());
        for (size_t i = 0; i < iso.files.size(); ++i) {
            EXPECT_EQ(d.files[i].path, iso.files[i].path);
            EXPECT_EQ(d.files[i].offset, iso.files[i].offset);
            EXPECT_EQ(d.files[i].size, iso.files[i].size);
        }
        std::vector<uint8_t> got(dol.size());
        ASSERT_TRUE(readAt(d, d.dolOffset, got.data(), uint32_t(got.size())));
        EXPECT_TRUE(got == dol) << "the executable differs";
        for (const DiscFile& file : d.files) {
            got.assign(file.size, 0);
            ASSERT_TRUE(readAt(d, file.offset, got.data(), file.size)) << file.path;
            EXPECT_EQ(std::memcmp(got.data(), image_->data() + file.offset, file.size), 0) << file.path;
        }
        EXPECT_TRUE(log.contains("disc GKQE4T: " + std::to_string(iso.files.size()) + " files")) << log.text();
    }
}

// Boot accepts the disc in every form, and writes the same boot line but for the path.
TEST_F(Containers, BootAcceptsEveryForm) {
    for (const Form& f : *forms_) {
        SCOPED_TRACE(f.name);
        inChild([&] {
            LaunchHooks h;
            h.moduleOverride = testModule();
            h.checkOnly = true;
            std::vector<std::string> errors;
            // Collects the texts meant for the player; an accepted disc must produce none.
            h.onError = [&](const std::string& text) { errors.push_back(text); };
            LogCapture log;
            EXPECT_TRUE(boot(f.path, h)) << log.text();
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(h.chosenDisc, f.path);
            EXPECT_TRUE(log.contains("disc: " + f.path)) << log.text();
        });
    }
}

// What the player is told for images that are not this game's GameCube disc.
TEST_F(Containers, OtherImagesGetTheHostsTexts) {
    std::vector<uint8_t> nfs(0x10000, 0);
    std::memcpy(nfs.data(), "EGGS", 4);
    std::vector<uint8_t> wii = *image_;
    // Only the word at 0x18 changes, to the Wii disc magic; the rest is still the synthetic
    // GameCube image.
    synth::put32(wii, 0x18, 0x5D1C9EA3);
    std::vector<uint8_t> other = *image_;
    // Overwrites just the six-byte game ID, so the reader still opens the image and the refusal
    // has to come from boot's own ID check.
    std::memcpy(other.data(), "GALE01", 6);
    const disc_test::Image wiiImage{wii, {}}, otherImage{other, {}};
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string readerLine;  // "" : the reader opens it
        std::string bootLine;
    };
    const std::string cannotOpen = "Cannot open the disc image '";
    const Case cases[] = {
        {"hif_000000.nfs", nfs, "NFS images (Wii U) are not supported", cannotOpen},
        {"wii.iso", wii, "is a Wii disc image, not a GameCube disc", cannotOpen},
        {"wii.rvz", disc_test::serializeWia(disc_test::encodeWia(wiiImage, {true, disc_test::kZstd, 0x20000})),
         "is a Wii disc image, not a GameCube disc", cannotOpen},
        {"other.rvz", disc_test::serializeWia(disc_test::encodeWia(otherImage, {true, disc_test::kZstd, 0x20000})), "",
         "is not Gridfall (USA) (game ID GALE01, expected GKQE4T)"},
        {"other.gcz", disc_test::writeGcz(other, 0x8000), "",
         "is not Gridfall (USA) (game ID GALE01, expected GKQE4T)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_->file(c.name);
        ASSERT_TRUE(disc_test::writeFile(path, c.bytes));
        inChild([&] {
            LaunchHooks h;
            h.moduleOverride = testModule();
            std::vector<std::string> errors;
            h.onError = [&](const std::string& text) { errors.push_back(text); };
            LogCapture log;
            EXPECT_FALSE(boot(path, h));
            EXPECT_TRUE(h.discRejected);
            const std::string text = log.text();
            const size_t bootAt = text.find(c.bootLine);
            EXPECT_NE(bootAt, std::string::npos) << text;
            if (!c.readerLine.empty()) {
                // The reader's line is matched together with the quoted path, for example
                // "'<path>': is a Wii disc image", so a line about another file would not count.
                const size_t readerAt = text.find("'" + path + "': " + c.readerLine);
                EXPECT_NE(readerAt, std::string::npos) << text;
                EXPECT_LT(readerAt, bootAt) << "the reader's line comes first";
            }
            // Must be fatal, since errors[0] is read next. The player gets exactly one text, and
            // it carries boot's line; the reader's line is required only in the log.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find(c.bootLine), std::string::npos) << errors[0];
        });
    }
}

}  // namespace
