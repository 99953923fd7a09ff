/*
 * Builds the R5200 DDR3 calculation with the R5800 family description.
 */
#include "R5800_DDR3Param.h"

R5800_DDR3Param::R5800_DDR3Param(INIArgument *board) : R5200_DDR3Param(board, kR5800Family) {}
