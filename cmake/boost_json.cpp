// Boost.JSON's implementation, compiled into this build instead of linked
// from a library built for another system.
#include <boost/json/src.hpp>
