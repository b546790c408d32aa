// The viewer's window (to be written).
#pragma once
