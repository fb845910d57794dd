// Two libraries that link the engine, opened side by side as the application opens its modules:
// each exports the interface and keeps an engine of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "audio_dsp/audio_dsp.h"
#include "tests/support/capture_output.h"

namespace quentava::test {
namespace {

struct Copy {
    explicit Copy(const std::string& name) {
        handle = dlopen((std::string(QUENTAVA_TEST_DIR) + "/lib" + name + ".so").c_str(),
                        RTLD_NOW | RTLD_GLOBAL);
    }
    template <class F>
    F* Find(const char* symbol) const {
        return reinterpret_cast<F*>(dlsym(handle, symbol));
    }
    void* handle;
};

TEST(EngineCopies, EachLibraryKeepsItsOwnEngine) {
    const Copy a("dsp_copy_a");
    const Copy b("dsp_copy_b");
    ASSERT_NE(nullptr, a.handle) << dlerror();
    ASSERT_NE(nullptr, b.handle) << dlerror();
    auto* init_a = a.Find<decltype(audio_dsp_init)>("audio_dsp_init");
    auto* init_b = b.Find<decltype(audio_dsp_init)>("audio_dsp_init");
    auto* deinit_a = a.Find<decltype(audio_dsp_deinit)>("audio_dsp_deinit");
    auto* deinit_b = b.Find<decltype(audio_dsp_deinit)>("audio_dsp_deinit");
    ASSERT_TRUE(init_a && init_b && deinit_a && deinit_b);
    EXPECT_NE(init_a, init_b);
    EXPECT_NE(a.Find<int32_t>("hw_acce_type"), b.Find<int32_t>("hw_acce_type"));
    EXPECT_EQ(1, *a.Find<int32_t>("hw_acce_type"));
    // Only the interface is exported.
    EXPECT_EQ(nullptr, a.Find<void>("matrix_flt_vec_add"));
    EXPECT_EQ(nullptr, a.Find<void>("paudio_proc"));

    CaptureStdout([&] {
        audio_dsp_engine* engine_a = init_a(10, 16000);
        audio_dsp_engine* engine_b = init_b(10, 16000);
        ASSERT_NE(nullptr, engine_a);
        ASSERT_NE(nullptr, engine_b);
        EXPECT_NE(engine_a, engine_b);  // a second init in one library would return the first
        EXPECT_EQ(-1, deinit_a(engine_b));
        EXPECT_EQ(0, deinit_a(engine_a));
        EXPECT_EQ(0, deinit_b(engine_b));
    });
}

}  // namespace
}  // namespace quentava::test
