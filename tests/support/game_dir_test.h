// A test with the engine's services up around a temporary game directory:
// SDL, the virtual file system rooted at the game, logging, the metadata
// cvars (landscape), and the VM closed again afterwards.
#pragma once

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class GameDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    TempDir game_;
};

// Every queued log message, oldest first (the queue is emptied).
std::vector<std::string> take_log_messages(void);
