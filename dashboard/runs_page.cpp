// The pack runs behind one of the line's counts.
#include "dashboard/pages.h"

namespace kv::dashboard {

Response runsPage(const PageInput& in) { return failure(in.form, 404, "there is no such page"); }

}  // namespace kv::dashboard
