/*
 * Builds the R5200 LPDDR3 calculation with the R5800 family description.
 */
#include "R5800_LPDDR3Param.h"

R5800_LPDDR3Param::R5800_LPDDR3Param(INIArgument *board) : R5200_LPDDR3Param(board, kR5800Family) {}
