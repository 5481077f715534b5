#include "platform/ui/flex_grid.h"
#include <gtest/gtest.h>
