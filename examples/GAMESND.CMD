<SNDBNK> Example sound effects, made by make_examples
gamesnd
; Made from beep.voc, shot.voc and boom.voc by pcmstrip
beep.raw
shot.raw
* The big one
boom.raw
