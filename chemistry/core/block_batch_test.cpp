#include "chemistry/core/block_batch.h"
