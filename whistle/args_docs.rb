# Documentation of args, the object every tick receives.
module FWX
  module ArgsDocs
    def docs_method_sort_order
      %i[docs_class docs_state docs_tick_count docs_grid docs_audio]
    end

    def docs_class
      <<~'DOCS'
        * FWX::Args
        ~args~ is handed to ~tick~ every frame. It holds ~state~, ~inputs~, ~outputs~, ~grid~,
        ~audio~, ~geometry~, ~layout~, ~easing~ and ~fwx~ (the runtime).
        #+begin_src ruby
          def tick args
            args.outputs.labels << { x: 10, y: 710, text: "tick #{Kernel.tick_count}" }
          end
        #+end_src
      DOCS
    end

    def docs_state
      <<~'DOCS'
        * ~args.state~
        A bag of your game's data that survives hot reloads: any property can be read (nil until set)
        and written. ~||=~ gives a value once.
        #+begin_src ruby
          def tick args
            args.state.player ||= { x: 100, y: 100, w: 32, h: 32 }
            args.state.player.x += 1 if args.inputs.keyboard.right
            args.outputs.solids << args.state.player
          end
        #+end_src
      DOCS
    end

    def docs_tick_count
      <<~'DOCS'
        * ~Kernel.tick_count~
        The number of the current tick, 0 on the first tick after a reset.
        #+begin_src ruby
          def tick args
            args.state.spawned_at ||= Kernel.tick_count
            args.outputs.labels << { x: 10, y: 700, text: "alive for #{Kernel.tick_count - args.state.spawned_at} ticks" }
          end
        #+end_src
      DOCS
    end

    def docs_grid
      <<~'DOCS'
        * ~args.grid~
        The canvas: 1280 by 720 in landscape (720 by 1280 in portrait), origin at the bottom left.
        #+begin_src ruby
          def tick args
            args.outputs.labels << { x: args.grid.w / 2, y: args.grid.h / 2, text: "centre", alignment_enum: 1 }
          end
        #+end_src
      DOCS
    end

    def docs_audio
      <<~'DOCS'
        * ~args.audio~
        A Hash of the sounds that play: add an entry to start one, change it to change the sound,
        delete it to stop it.
        #+begin_src ruby
          def tick args
            args.audio[:music] ||= { input: "sounds/music.ogg", looping: true, gain: 0.5 }
            args.audio.delete(:music) if args.inputs.keyboard.key_down.m
          end
        #+end_src
      DOCS
    end
  end

  class Args
    extend Docs
    extend ArgsDocs
  end
end
