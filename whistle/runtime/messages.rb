# Help texts the runtime logs, each an org-mode text with its examples.
module FWX
  class Runtime
    module Messages
      def self.messages_stop_music_is_deprecated
        <<~TEXT
          * WARNING: ~Runtime#stop_music~ is deprecated and will be removed in future versions.
          Looping sounds are no longer supported through ~args.outputs.sounds~, so there is
          no music for ~stop_music~ to stop. Play music through ~args.audio~ instead:

          #+begin_src
            def tick args
              args.audio[:music] ||= { input: "sounds/music.ogg", looping: true }
            end
          #+end_src

          To stop it, delete its key:

          #+begin_src
            args.audio.delete(:music)
          #+end_src

          Then delete the call to ~stop_music~.
        TEXT
      end
    end
  end
end
