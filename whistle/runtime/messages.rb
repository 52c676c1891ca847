# Help texts the runtime logs, each an org-mode text with its examples.
module FWX
  class Runtime
    module Messages
      def self.messages_check_thermal_state
        <<~'TEXT'
          * WARNING: Your game (or some other process on the device) is causing the device to have high temps.
          A device that runs hot slows itself down, and your game with it. Read the thermal
          state every so often and show it while you look for the cause:

          #+begin_src
            def tick args
              args.outputs.labels << { x: 640, y: 360, anchor_x: 0.5,
                                       text: "thermal state: #{$fwx.current_thermal_state}" }
            end
          #+end_src

          The values are ~:nominal~, ~:fair~, ~:serious~ and ~:critical~.

          Note: disabling the console (~$fwx.disable_console~) also disables the Ctrl+R reset.
        TEXT
      end

      def self.messages_reset_via_ctrl_r
        <<~TEXT
          * INFO: You pressed CTRL+R which is a key combo reserved by Fenwhistle.
          Ctrl+R calls ~$fwx.reset_next_tick~: the game's state is thrown away and the game
          starts over at the next tick.

          To switch it off, put this at the top of =app/main.rb=:

          #+begin_src
            $fwx.disable_reset_via_ctrl_r
          #+end_src

          Disabling the console (~$fwx.disable_console~) switches it off too.
        TEXT
      end

      def self.messages_production_errors_readme
        <<~'TEXT'
          * INFO: Getting production errors.
          When the game raises an exception that it does not rescue, the exception is written
          to =errors/last.txt=. A shipped game can read it at the next start and send it to you:

          #+begin_src
            def boot args
              error = $fwx.read_file("errors/last.txt")
              return unless error

              $fwx.delete_file("errors/last.txt")
              title = args.cvars["game_metadata.gametitle"].value
              version = args.cvars["game_metadata.version"].value
              $fwx.mailto(email: "you@example.com", subject: "#{title} #{version} error", body: error)
            end
          #+end_src

          To change what is exported, or to export nothing, override ~export_error!~:

          #+begin_src
            class FWX::Runtime
              def export_error!(text)
                # write text somewhere else, or do nothing
              end
            end
          #+end_src
        TEXT
      end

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
