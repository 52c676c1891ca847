# Recording and replaying a game's input.
module FWX
  # TODO: recording to file, replay and the seed handling, with its issue.
  class Recording
    attr_reader :runtime

    def initialize(runtime)
      @runtime = runtime
    end
  end

  # TODO: replaying a recording, with the recording issue.
  class Replay
  end
end
