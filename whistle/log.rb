# The game-facing log ($log).
module FWX
  # TODO: puts_important and the rest of the log's class methods, with the
  # Ruby log issue.
  class Log
  end
end
