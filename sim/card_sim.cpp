#include "sim/card_sim.h"
