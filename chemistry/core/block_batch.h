// Chemistry values written block by block.
#pragma once
