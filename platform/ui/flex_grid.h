#pragma once
#include "platform/ui/control.h"
