// A pipe or a device named where a model, a package or an archive is expected is refused at once by name:
// opening a pipe would wait for a writer and a device may never end, so either would block the loader.
#include "V3DSupport.h"
#include "assets/AssetsTestSupport.h"
#include "lib/archive/System.Zip2.h"
#include "lib/models/Velmora.Loader.h"
#include "lib/models/Velmora.V3D.Loader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::test {
namespace {

TEST(NonRegularFiles, EveryLoaderRefusesPipesAndDevicesWithoutWaiting) {
    TempFolder folder;
    const std::string pipe = folder / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    TVelmoraAssetsManager manager(nullptr);
    const std::pair<const char *, std::function<void(const std::string &)>> loaders[] = {
        {"model",
         [](const std::string &name) {
             delete TVelmoraLoader::LoadUndefinedModelDefFromFile(nullptr, name);
         }},
        {"package", [&](const std::string &name) { manager.LoadPackageFromFile(name); }},
        {"archive",
         [](const std::string &name) {
             TZipFile zip;
             zip.Open(name, zmRead);
         }},
    };
    for (const auto &[what, load] : loaders) {
        for (const std::string &name : {pipe, std::string("/dev/zero")}) {
            SCOPED_TRACE(std::string(what) + " " + name);
            auto done = std::async(std::launch::async, [&] { load(name); });
            if (done.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
                ADD_FAILURE() << "the loader waits";
                ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
            }
            try {
                done.get();
                ADD_FAILURE() << "loaded";
            } catch (const sys::Exception &e) {
                EXPECT_NE(std::string(e.what()).find("\"" + name + "\". Not a regular file"),
                          std::string::npos)
                    << e.what();
            }
        }
    }
}

} // namespace
} // namespace velmora::test
