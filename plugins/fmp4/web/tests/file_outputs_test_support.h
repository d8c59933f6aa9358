#pragma once

// Real file sockets for "file://" URLs, served by the framework's built-in
// creators through a plug-in list of the test's own.

#include <gtest/gtest.h>

#include "framework/core/plugin_list.h"
#include "framework/transport/seekable_file_sockets.h"

namespace webtest {

class FileOutputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = KelixDLL::CurrentPluginList;
        KelixDLL::SetPluginList(&list_);
        ASSERT_TRUE(QXLibrary::RegisterFileSocketCreators());
        list_.SetBuiltIn(true);
    }
    void TearDown() override {
        list_.SetBuiltIn(false);
        KelixDLL::SetPluginList(previous_);
    }

    KelixDLL::KELIXPLUGINLIST list_;
    KelixDLL::IKelixPluginList* previous_ = nullptr;
};

}  // namespace webtest
