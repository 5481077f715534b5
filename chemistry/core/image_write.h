// Programming a data-flash image into the gauge through its ROM mode.
#pragma once
