# args.audio: the sounds playing, by key.
module FWX
  # TODO: the Hash's own rules for sound entries, with the audio issue.
  class AudioHash < Hash
  end
end
