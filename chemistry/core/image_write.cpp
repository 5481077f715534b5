#include "chemistry/core/image_write.h"
