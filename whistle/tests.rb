# The game's own tests, run with the `test` switch.
module FWX
  # TODO: discovering and running tests, with the test-runner issue.
  class Tests
  end
end
